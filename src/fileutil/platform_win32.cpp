// Windows side of the platform layer (Win32 API and the C runtime that
// Windows ships). Names are passed in the ANSI code page.

#include "fileutil/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

const char PATH_SEPARATOR = '\\';

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// A ':' ends a drive, and inside a name it would name a stream of the file.
bool is_name_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

size_t drive_length(const std::string &path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    return 0;
}

// A name that starts with a separator and no drive is taken from the root
// of the current drive.
const char *root_message_file() { return "\\kavro.out"; }

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' matches any run of characters, '?' any one; letters match in either
// case. FindFirstFile's own matching is not used: it also matches the
// generated 8.3 names ("*.htm" finds "page.html") and treats "*.*" and
// a pattern ending in '.' in ways of its own.
bool wildcard_match(const char *pattern, const char *name) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && fold(*pattern) == fold(*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == '\0';
}

// Sorted names of the ordinary files of dir that match: no directories,
// devices or hidden and system files, and, as on POSIX systems, no names
// that begin with a dot.
std::vector<std::string> matching_files(const std::string &dir, const std::string &pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    do {
        const char *n = entry.cFileName;
        if (n[0] == '.' || (entry.dwFileAttributes & skipped) != 0) continue;
        if (wildcard_match(pattern.c_str(), n)) names.push_back(n);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

DWORD attributes_of(const char *name) { return GetFileAttributesA(name); }

HANDLE handle_of(FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr int64_t FILETIME_PER_SECOND = 10000000;
constexpr int64_t FILETIME_AT_1970 = 116444736000000000LL;

time_t time_from_filetime(const FILETIME &ft) {
    const int64_t ticks = static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    return static_cast<time_t>((ticks - FILETIME_AT_1970) / FILETIME_PER_SECOND);
}

FILETIME filetime_from_time(time_t t) {
    const int64_t ticks = static_cast<int64_t>(t) * FILETIME_PER_SECOND + FILETIME_AT_1970;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

std::vector<std::string> list_files(const std::string &dir, const std::string &pattern) {
    if (pattern.empty()) return {};
    const std::string prefix =
        dir.empty() || is_path_separator(dir.back()) || dir.size() == drive_length(dir)
            ? dir
            : dir + '\\';
    return matching_files(prefix, pattern);
}

bool find_first_file(const std::string &dir, const std::string &pattern, std::string &found) {
    if (pattern.empty()) return false;
    const std::string prefix =
        dir.empty() || is_path_separator(dir.back()) || dir.size() == drive_length(dir)
            ? dir
            : dir + PATH_SEPARATOR;
    std::vector<std::string> names = matching_files(prefix, pattern);
    if (names.empty()) return false;
    auto exact = std::find(names.begin(), names.end(), pattern);
    found = exact != names.end() ? *exact : names.front();
    return true;
}

// The file system ignores letter case: a name that exists is the name.
bool resolve_name_case(const std::string &path, std::string &actual) {
    if (path.empty() || path.find_first_of("*?") != std::string::npos) return false;
    if (!path_exists(path.c_str())) return false;
    actual = path;
    return true;
}

bool path_exists(const char *name) { return attributes_of(name) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file(const char *name) {
    const DWORD a = attributes_of(name);
    return a != INVALID_FILE_ATTRIBUTES &&
           (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool is_directory(const char *name) {
    const DWORD a = attributes_of(name);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION &info) {
    FileIdentity id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}
}  // namespace

bool same_file(const char *a, const char *b) {
    FileIdentity x, y;
    return file_identity(a, &x) && file_identity(b, &y) && same_identity(x, y);
}

bool file_identity(const char *name, FileIdentity *id) {
    // No access rights are needed to read a file's identity; backup
    // semantics let a directory open as well.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return false;
    *id = identity_of(info);
    return true;
}

bool stream_identity(FILE *stream, FileIdentity *id) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    *id = identity_of(info);
    return true;
}

// The read-only attribute of a directory does not keep files out of it.
bool is_writable(const char *name) {
    const DWORD a = attributes_of(name);
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 || (a & FILE_ATTRIBUTE_READONLY) == 0;
}

void make_read_write(const char *name) {
    const DWORD a = attributes_of(name);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesA(name, a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool remove_file(const char *name) { return DeleteFileA(name) != 0; }

// Replaces an existing target as rename() does on POSIX systems; no copy
// across drives (the caller copies when this fails).
bool rename_file(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool set_stream_size(FILE *stream, int64_t size) {
    if (size < 0 || fflush(stream) != 0) return false;
    // The C runtime writes zeros into an extension.
    return _chsize_s(_fileno(stream), size) == 0;
}

size_t read_stream_tail(FILE *stream, void *buffer, size_t size) {
    // Through the stream itself, which is put back where it stood.
    const long long resume = _ftelli64(stream);
    if (resume < 0 || _fseeki64(stream, 0, SEEK_END) != 0) return 0;
    const long long end = _ftelli64(stream);
    size_t got = 0;
    if (end > 0) {
        const size_t n = static_cast<unsigned long long>(end) < size ? static_cast<size_t>(end) : size;
        if (_fseeki64(stream, end - static_cast<long long>(n), SEEK_SET) == 0) got = fread(buffer, 1, n, stream);
        if (got != n) got = 0;
    }
    clearerr(stream);
    _fseeki64(stream, resume, SEEK_SET);
    return got;
}

namespace {

// One call of ReadFile or WriteFile at a file offset: where the call
// begins (offset + done) and how much of the rest it takes (at most 1 GiB).
OVERLAPPED at_offset(int64_t offset, size_t done) {
    OVERLAPPED at = {};
    const uint64_t where = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    return at;
}

DWORD chunk_of(size_t rest) { return rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest); }

}  // namespace

bool write_at(FILE *stream, int64_t offset, const void *data, size_t n) {
    // Moves the handle's file pointer: the stream is stale afterwards anyway.
    HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE || offset < 0) return false;
    for (size_t done = 0; done < n;) {
        OVERLAPPED at = at_offset(offset, done);
        DWORD written = 0;
        if (!WriteFile(h, static_cast<const char *>(data) + done, chunk_of(n - done), &written, &at) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool read_at(FILE *stream, int64_t offset, void *buffer, size_t n) {
    // Moves the handle's file pointer, as write_at does.
    HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE || offset < 0) return false;
    for (size_t done = 0; done < n;) {
        OVERLAPPED at = at_offset(offset, done);
        DWORD got = 0;
        if (!ReadFile(h, static_cast<char *>(buffer) + done, chunk_of(n - done), &got, &at) || got == 0) return false;
        done += got;
    }
    return true;
}

bool get_stream_time(FILE *stream, uint32_t &packed) {
    FILETIME written;
    if (!GetFileTime(handle_of(stream), nullptr, nullptr, &written)) return false;
    packed = pack_file_time(time_from_filetime(written));
    return true;
}

bool set_stream_time(FILE *stream, uint32_t packed) {
    time_t t = unpack_file_time(packed);
    if (t == static_cast<time_t>(-1)) return false;
    // Data still in the buffer would change the time again when written.
    if (fflush(stream) != 0) return false;
    const FILETIME ft = filetime_from_time(t);
    return SetFileTime(handle_of(stream), nullptr, nullptr, &ft) != 0;
}

// Local time by the C runtime's rules (TZ, else the system's time zone),
// the same rules as mktime, so that both directions agree.
uint32_t pack_file_time(time_t t) {
    struct tm tm;
    if (t < 0 || localtime_s(&tm, &t) != 0) return 0;
    int year = tm.tm_year + 1900;
    // The packed form holds the years 1980 to 2107 only.
    if (year < 1980 || year > 2107) return 0;
    return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
           static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
           static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

time_t unpack_file_time(uint32_t packed) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(packed >> 25) + 80;
    tm.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((packed >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(packed & 0x1F) * 2;
    if (packed == 0 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return static_cast<time_t>(-1);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The C runtime's text mode turns every "\n" written into CR LF, once; a
// lone CR passes unchanged. The file itself is opened by name here, never
// handed over in binary mode, so nothing translates a second time.
FILE *open_text_output(const char *name, const char *mode) {
    return fopen(name, (mode && mode[0] == 'a') ? "at" : "wt");
}

// The stream's descriptor is switched to binary for the write and back to
// text; a stream that was not in text mode is no text stream of ours.
bool write_text_verbatim(FILE *stream, const void *bytes, size_t n) {
    if (fflush(stream) != 0) return false;
    const int fd = _fileno(stream);
    const int previous = _setmode(fd, _O_BINARY);
    if (previous != _O_TEXT) {
        if (previous != -1) _setmode(fd, previous);
        return false;
    }
    bool ok = (n == 0 || fwrite(bytes, 1, n, stream) == n) && fflush(stream) == 0 && !ferror(stream);
    if (_setmode(fd, _O_TEXT) == -1) ok = false;
    return ok;
}

bool is_terminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

// Large pages need a privilege that a tool or a host's library rarely holds.
void advise_large_pages(void *, size_t) {}
