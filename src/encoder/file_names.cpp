/*
 * Builds the path stem for renamed output and a long name that fits its limit. make_long_name
 * leaves the cutting to cut_long_name and adds only the message. Lengths count bytes, but a cut
 * backs off to a character boundary when the joined name and extension are valid UTF-8.
 */
#include "encoder/file_names.h"

#include "codec/line_format.h"
#include "fileutil/path_split.h"
#include "runtime/run_state.h"

std::string renamed_stem(const std::string &base) {
    const std::string &stem = run_settings.output_base;
    PathParts parts = split_path(stem);
    return parts.name.empty() && parts.ext.empty() ? stem + base : stem;
}

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when the text is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        unsigned min = 0;
        unsigned value = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        // The last byte needed sits at i + extra, so a sequence broken off by the end of the text
        // fails before it is read.
        if (i + static_cast<size_t>(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; k++) {
            if (!continuation_byte(text[i + static_cast<size_t>(k)])) return false;
            value = value << 6 | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
        }
        // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach.
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// The first bytes of text, at most max; in a UTF-8 text never ending
// inside a character.
std::string cut(const std::string &text, size_t max, bool utf8) {
    if (text.size() <= max) return text;
    size_t n = max;
    // text[n] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so n steps back to the lead byte: 2E C3 A4 C3 B6 with max 4 keeps three bytes.
    if (utf8)
        while (n > 0 && continuation_byte(text[n])) n--;
    return text.substr(0, n);
}

}  // namespace

std::string cut_long_name(const std::string &name, const std::string &ext) {
    std::string long_name = name + ext;
    if (long_name.size() > static_cast<size_t>(MAX_LONG_NAME)) {
        const bool utf8 = valid_utf8(long_name);
        if (!ext.empty()) {
            // The extension has its own share, so a long name cannot push it out: 58 + 4 bytes
            // become 56 + 4.
            long_name = cut(name, 56, utf8) + cut(ext, 4, utf8);
        } else {
            long_name = cut(long_name, MAX_LONG_NAME, utf8);
        }
    }
    // The marker bytes 0xB0 0xB1 inside the name would move the receiver's
    // header check into the name: break every such pair.
    for (size_t i = 0; i + 1 < long_name.size(); ++i) {
        if (static_cast<unsigned char>(long_name[i]) == 0xB0 &&
            static_cast<unsigned char>(long_name[i + 1]) == 0xB1) {
            long_name[i] = '_';
        }
    }
    return long_name;
}

std::string make_long_name(const std::string &name, const std::string &ext) {
    const std::string long_name = cut_long_name(name, ext);
    // Tests the original lengths, since a broken marker pair also changes the name but is no
    // truncation.
    if (name.size() + ext.size() > static_cast<size_t>(MAX_LONG_NAME)) {
        message("\n\aFilename of original file is too long (max 60 chars).\nTruncating \"%s\" to ",
                (name + ext).c_str());
        message("\"%s\"!", long_name.c_str());
    }
    return long_name;
}
