// The test support's Windows side: file times, directory listings,
// temporary streams and running the tool as a child process. Names go
// through the ANSI functions, as in the library's own platform layer.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_dir.h"

namespace {

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr long long FILETIME_PER_SECOND = 10000000;
constexpr long long FILETIME_AT_1970 = 116444736000000000LL;

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes or is empty, backslashes doubled
// where they come before a quote.
std::string quoted(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

const char NATIVE_SEPARATOR = '\\';
const bool HAS_DRIVE_LETTERS = true;
const char ROOT_DIRECTORY[] = "\\";
const char ROOT_MESSAGE_FILE[] = "\\kavro.out";

bool file_exists(const std::string &name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long file_mtime(const std::string &name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return -1;
    const long long ticks = static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                            data.ftLastWriteTime.dwLowDateTime;
    return (ticks - FILETIME_AT_1970) / FILETIME_PER_SECOND;
}

void set_file_mtime(const std::string &name, long long seconds) {
    const long long ticks = seconds * FILETIME_PER_SECOND + FILETIME_AT_1970;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE h = CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) abort();
    const BOOL ok = SetFileTime(h, &ft, &ft, &ft);
    CloseHandle(h);
    if (!ok) abort();
}

std::vector<std::string> directory_entries(const std::string &dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

FILE *temporary_stream() {
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(dir, "kvt", 0, name) == 0) abort();
    // "D": the file is deleted when the stream is closed.
    FILE *f = fopen(name, "w+bD");
    if (!f) abort();
    return f;
}

CliResult run_cli(const std::vector<std::string> &args, const std::string &cwd) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) abort();
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::string command = quoted(cli_path());
    for (const std::string &a : args) command += " " + quoted(a);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
    CloseHandle(write_end);
    CliResult result{-1, std::string()};
    if (!started) {
        CloseHandle(read_end);
        result.exit_code = 127;
        return result;
    }
    CloseHandle(child.hThread);
    std::string raw;
    char buf[4096];
    DWORD n;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) raw.append(buf, n);
    CloseHandle(read_end);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // An exception code (0xC0000005 and the like) is a crash, not an exit.
    if (code < 0xC0000000u) result.exit_code = static_cast<int>(code);
    // The tool's standard output is a text stream: the C runtime wrote a CR
    // before every line feed. Taking exactly that CR out gives back the
    // text the tool wrote, progress lines ending in a CR of their own included.
    for (size_t i = 0; i < raw.size(); i++)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) result.output += raw[i];
    return result;
}

void use_utc_time_zone() {
    _putenv("TZ=UTC0");
    _tzset();
}
