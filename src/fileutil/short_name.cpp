/*
 * Replaces characters one for one, then cuts the results to length.
 */
#include "fileutil/short_name.h"

#include <cstring>

namespace {
const char UNSAFE_CHARACTERS[] = " <>=,';:*?&[]{}|^()/.\\\"~+@";
}

void sanitize_name(std::string &text) {
    for (char &ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c < 0x20 || c > 0x7E || strchr(UNSAFE_CHARACTERS, c)) c = '_';
        ch = static_cast<char>(c);
    }
}

void make_short_name(std::string &base, std::string &extension) {
    sanitize_name(base);
    // The dot goes first: sanitize_name would turn it into '_', which would take one of the three
    // places. So ".html" gives "htm".
    if (!extension.empty()) extension.erase(0, 1);
    sanitize_name(extension);
    if (base.size() > 8) base.resize(8);
    if (extension.size() > 3) extension.resize(3);
}
