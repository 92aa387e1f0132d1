/*
 * Picks the output name of a restored file and builds the metafile names it is compared with. The
 * received long name is tried first, then the short name reduced to 8.3 form; both pass through
 * one test against the run's files and the output directory. That test reads
 * run_settings.output_dir, so the settings must be filled in before a name is asked for. A
 * repaired long name is judged separately, by deriving its 8.3 name again.
 */
#include "decoder/restored_name.h"

#include <cctype>

#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/short_name.h"
#include "runtime/run_state.h"

namespace {

// A received short name made safe: split, reduced by make_short_name and
// joined again.
std::string sanitized_short_name(const std::string &short_name) {
    PathParts parts = split_path(plain_file_name(short_name));
    std::string base = parts.name;
    std::string ext = parts.ext;
    make_short_name(base, ext);
    // An extension without a base gives no name, and usable() then refuses the empty text.
    if (base.empty()) return std::string();
    return ext.empty() ? base : base + "." + ext;
}

bool valid_utf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int follow = 0;
        if (c < 0x80) follow = 0;
        else if (c >= 0xC2 && c <= 0xDF) follow = 1;
        else if (c >= 0xE0 && c <= 0xEF) follow = 2;
        else if (c >= 0xF0 && c <= 0xF4) follow = 3;
        else return false;
        // The last continuation byte must lie inside the text: E2 82 alone has i = 0, follow = 2
        // and size 2, so it is refused before text[2] is read.
        if (follow > 0 && i + static_cast<size_t>(follow) >= text.size()) return false;
        for (int k = 1; k <= follow; k++) {
            const unsigned char f = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if (f < 0x80 || f > 0xBF) return false;
        }
        i += static_cast<size_t>(follow) + 1;
    }
    return true;
}

bool usable(const std::string &plain, const std::string &lower_base, bool metafile_allowed) {
    if (plain.empty() || is_run_file_name(plain)) return false;
    if (equals_ignore_case(plain, temporary_metafile_name(lower_base))) return false;
    if (!metafile_allowed && equals_ignore_case(plain, metafile_name(lower_base))) return false;
    const std::string path = with_trailing_separator(run_settings.output_dir) + plain;
    // A directory or other entry that is not a plain file cannot be
    // replaced, and no output may be a file the run reads.
    if (path_exists(path.c_str()) && !is_regular_file(path.c_str())) return false;
    return !is_run_input(path.c_str());
}

}  // namespace

std::string metafile_name(const std::string &lower_base) { return lower_base + ".kmf"; }

std::string copies_file_name(const std::string &lower_base) { return lower_base + ".kcp"; }

std::string temporary_metafile_name(const std::string &lower_base) {
    return lower_base + ".kmf.tmp";
}

std::string restored_file_name(const std::string &long_name, const std::string &short_name,
                               const std::string &lower_base) {
    const std::string from_long = plain_file_name(long_name);
    // With false, a long name equal to the metafile's is refused and the short name gets its turn.
    if (usable(from_long, lower_base, false)) return from_long;
    const std::string from_short = sanitized_short_name(short_name);
    return usable(from_short, lower_base, true) ? from_short : std::string();
}

std::string encoder_short_name(const std::string &long_name) {
    PathParts parts = split_path(long_name);
    std::string base = parts.name;
    std::string ext = parts.ext;
    make_short_name(base, ext);
    std::string name = ext.empty() ? base : base + "." + ext;
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which bytes above 127 become where char is signed.
    for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return name;
}

bool repaired_long_name_plausible(const std::string &long_name, const std::string &short_name) {
    // valid_utf8 accepts an empty text, so emptiness is tested on its own.
    if (long_name.empty() || !valid_utf8(long_name)) return false;
    return equals_ignore_case(encoder_short_name(long_name), short_name);
}
