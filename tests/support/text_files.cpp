#include "support/text_files.h"

#include <ctime>

#include "support/scratch_dir.h"

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

Lines lines_of(const std::string &name) {
    const std::string text = read_file(name);
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

void put_lines(const std::string &name, const Lines &lines) {
    std::string text;
    for (const auto &l : lines) text += l + "\r\n";
    write_file(name, text);
}

void edit(const std::string &name, const std::function<void(Lines &)> &change) {
    Lines lines = lines_of(name);
    change(lines);
    put_lines(name, lines);
}

long long local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm));
}
