/*
 * Edits text files as lists of lines: a file is read whole, split at CR LF, changed in memory and
 * written back whole. Joining ends each line with CR LF, so a rewrite also completes an
 * unterminated last line.
 */
#include "support/text_files.h"

#include <algorithm>
#include <ctime>

#include "support/scratch_dir.h"

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

Lines split_crlf(const std::string &text) {
    Lines lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // "a\r\n\r\nb" gives "a", "" and "b"; text ending in CR LF adds no empty last line, and empty
    // text gives no lines.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string join_crlf(const Lines &lines) {
    std::string text;
    for (const std::string &l : lines) text += l + "\r\n";
    return text;
}

Lines lines_of(const std::string &name) { return split_crlf(read_file(name)); }

void put_lines(const std::string &name, const Lines &lines) { write_file(name, join_crlf(lines)); }

void edit(const std::string &name, const std::function<void(Lines &)> &change) {
    Lines lines = lines_of(name);
    change(lines);
    put_lines(name, lines);
}

size_t first_data_line(const Lines &lines) {
    size_t first = 0;
    while (first < lines.size() && lines[first].compare(0, 7, " go_KV.") != 0) first++;
    // Without a start line the result is lines.size(), and damage_part then drops and garbles
    // nothing.
    if (first == lines.size()) return first;
    return first + (lines[first].compare(8, 3, "001") == 0 ? 2 : 1);
}

void damage_part(const std::string &file, const std::set<int> &drop, const std::set<int> &garble) {
    Lines lines = lines_of(file);
    size_t first = first_data_line(lines);
    // With five lines and a start line at index 4, first can be 6; min limits the copied range to
    // 5.
    Lines out(lines.begin(), lines.begin() + static_cast<long>(std::min(first, lines.size())));
    for (size_t i = first; i < lines.size(); i++) {
        // Numbers refer to the lines as read, so dropping 0 does not shift 2. A number in both
        // sets is dropped.
        int n = static_cast<int>(i - first);
        if (drop.count(n)) continue;
        std::string l = lines[i];
        if (garble.count(n)) l.replace(10, 3, "@@@");
        out.push_back(l);
    }
    put_lines(file, out);
}

long long local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm));
}
