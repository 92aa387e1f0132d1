#include "decoder/restored_name.h"

#include "runtime/run_state.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool reserved_name(const std::string &name, const std::string &lower_base) {
    if (is_run_file_name(name)) return true;
    const std::string n = to_lower(name);
    if (!run_settings.kill_obsolete) return false;
    const std::string prefix = lower_base + ".";
    if (n.size() != prefix.size() + 3 || n.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string ext = n.substr(prefix.size());
    if (ext == "kav" || ext == "cor" || ext == "err") return true;
    return (ext[0] == 'p' || ext[0] == 'c' || ext[0] == 'e') && is_hex_digit(ext[1]) &&
           is_hex_digit(ext[2]);
}

}  // namespace

bool unusable_restored_name(const std::string &plain, const std::string &lower_base) {
    if (plain.empty() || reserved_name(plain, lower_base)) return true;
    // A directory or other entry that is not a plain file cannot be replaced.
    const std::string path = with_trailing_separator(run_settings.output_dir) + plain;
    return path_exists(path.c_str()) && !is_regular_file(path.c_str());
}
