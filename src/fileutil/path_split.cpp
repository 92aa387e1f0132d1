/*
 * Cuts path texts at their last separator and changes ASCII letter case, returning new texts
 * throughout. split_path loses nothing, so drive, dir, name and ext joined give the path back,
 * while plain_file_name discards all but the last component.
 */
#include "fileutil/path_split.h"

#include "fileutil/platform.h"

PathParts split_path(const std::string &path) {
    PathParts parts;
    const size_t start = drive_length(path);
    parts.drive = path.substr(0, start);
    size_t name_start = start;
    for (size_t i = start; i < path.size(); i++)
        if (is_path_separator(path[i])) name_start = i + 1;
    parts.dir = path.substr(start, name_start - start);
    std::string file = path.substr(name_start);
    // The dot is sought after the last separator only: "a.b/c" has no extension, and "x.tar.gz"
    // splits into "x.tar" and ".gz".
    size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        parts.name = file;
    } else {
        parts.name = file.substr(0, dot);
        parts.ext = file.substr(dot);
    }
    return parts;
}

std::string dir_prefix(const PathParts &parts) { return parts.drive + parts.dir; }

std::string plain_file_name(const std::string &received) {
    size_t start = 0;
    for (size_t i = 0; i < received.size(); i++)
        if (is_name_separator(received[i])) start = i + 1;
    std::string name = received.substr(start);
    // A name cut short by a zero byte ends there.
    size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    // Tested after the cut at the zero byte, so that ".." followed by a zero byte is refused as
    // well.
    if (name == "." || name == "..") return std::string();
    return name;
}

bool is_run_file_name(const std::string &plain) {
    const std::string n = to_lower(plain);
    return n == "kavro.out" || n == "kavro.fls" || n == "kavro.tmp";
}

std::string with_trailing_separator(const std::string &dir) {
    if (dir.empty() || is_path_separator(dir.back())) return dir;
    return dir + PATH_SEPARATOR;
}

std::string to_lower(std::string text) {
    // Bytes outside A to Z stay as they are, so the length is kept and UTF-8 text is not damaged.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string to_upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool equals_ignore_case(const std::string &a, const std::string &b) {
    return a.size() == b.size() && to_lower(a) == to_lower(b);
}
