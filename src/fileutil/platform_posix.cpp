// POSIX side of the platform layer.

#include "fileutil/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>


const char PATH_SEPARATOR = '/';

bool is_path_separator(char c) { return c == '/'; }

bool is_name_separator(char c) { return c == '/'; }

size_t drive_length(const std::string &) { return 0; }

// Without drive letters the root of the file system stands for the root of
// the current drive.
const char *root_message_file() { return "/kavro.out"; }

namespace {

// The directory part of a path, with its final separator (or empty).
std::string directory_of(const std::string &path) {
    // The slash is kept so that callers can join by plain concatenation: "/a" gives "/", and "a"
    // gives an empty text.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' matches any run of characters, '?' any one; letters match in either case.
bool wildcard_match(const char *pattern, const char *name) {
    // star is the last '*' seen and resume the place in the name where the text after it is being
    // tried. On a mismatch that '*' takes one more character: for "*ab" and "aab" the try at 0
    // fails on the second 'a', and the try at 1 succeeds.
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

// Sorted names of the ordinary, not hidden, files of dir that match.
std::vector<std::string> matching_files(const std::string &dir, const std::string &pattern) {
    std::vector<std::string> names;
    // dir must be empty or end in '/', because names are appended to it directly below.
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent *entry = readdir(d)) {
        const char *n = entry->d_name;
        // This also drops the entries "." and "..".
        if (n[0] == '.') continue;
        if (!wildcard_match(pattern.c_str(), n)) continue;
        if (!is_regular_file((dir + n).c_str())) continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the first match the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> list_files(const std::string &dir, const std::string &pattern) {
    if (pattern.empty()) return {};
    return matching_files(dir.empty() || dir.back() == '/' ? dir : dir + '/', pattern);
}

bool find_first_file(const std::string &dir, const std::string &pattern, std::string &found) {
    if (pattern.empty()) return false;
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + '/';
    std::vector<std::string> names = matching_files(prefix, pattern);
    if (names.empty()) return false;
    // Matching ignores case, so "DATA.TXT" may sort ahead of "data.txt"; the spelling asked for
    // must still win.
    auto exact = std::find(names.begin(), names.end(), pattern);
    found = exact != names.end() ? *exact : names.front();
    return true;
}

bool resolve_name_case(const std::string &path, std::string &actual) {
    // Here a directory or hidden file counts too, whereas the search below finds only ordinary,
    // visible files.
    if (path_exists(path.c_str())) {
        actual = path;
        return true;
    }
    const std::string dir = directory_of(path);
    const std::string name = path.substr(dir.size());
    // The name is used as a pattern below, so a wildcard in it could match an unrelated file.
    if (name.empty() || name.find_first_of("*?") != std::string::npos) return false;
    std::vector<std::string> names = matching_files(dir, name);
    if (names.empty()) return false;
    actual = dir + names.front();
    return true;
}

bool path_exists(const char *name) {
    struct stat st;
    // stat follows links, so a link whose target is gone counts as not existing.
    return stat(name, &st) == 0;
}

bool is_regular_file(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const char *a, const char *b) {
    FileIdentity x, y;
    return file_identity(a, &x) && file_identity(b, &y) && same_identity(x, y);
}

bool file_identity(const char *name, FileIdentity *id) {
    struct stat st;
    if (stat(name, &st) != 0) return false;
    // Inode numbers are unique only within one file system, so the device number has to go with
    // them.
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool stream_identity(FILE *stream, FileIdentity *id) {
    struct stat st;
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool is_writable(const char *name) { return access(name, W_OK) == 0; }

void make_read_write(const char *name) {
    struct stat st;
    // The mask drops the file type bits and keeps the other permissions: 0444 becomes 0644.
    if (stat(name, &st) == 0) chmod(name, (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
}

// For a symbolic link this removes the link itself and leaves its target.
bool remove_file(const char *name) { return unlink(name) == 0; }

// An existing target file is replaced in one step; a move to another file system fails.
bool rename_file(const char *from, const char *to) { return rename(from, to) == 0; }

bool set_stream_size(FILE *stream, int64_t size) {
    // Bytes still buffered would otherwise be written after the cut and could make the file grow
    // again.
    if (size < 0 || fflush(stream) != 0) return false;
    return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

size_t read_stream_tail(FILE *stream, void *buffer, size_t size) {
    // pread leaves the descriptor's offset, and so the stream, alone.
    struct stat st;
    const int fd = fileno(stream);
    // Pipes and terminals have no end to look at, so they give 0 like an empty file.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const size_t n = static_cast<uint64_t>(st.st_size) < size ? static_cast<size_t>(st.st_size) : size;
    size_t got = 0;
    while (got < n) {
        // The offset counts back from the end: with 100 bytes in the file and n 22, reading starts
        // at 78, and after 10 bytes goes on at 88.
        const ssize_t r = pread(fd, static_cast<char *>(buffer) + got, n - got,
                                static_cast<off_t>(st.st_size - static_cast<off_t>(n - got)));
        if (r <= 0) return 0;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool write_at(FILE *stream, int64_t offset, const void *data, size_t n) {
    const int fd = fileno(stream);
    if (fd < 0 || offset < 0) return false;
    size_t done = 0;
    while (done < n) {
        // pwrite may take fewer bytes than asked, so the loop sends the rest. On failure the bytes
        // already written stay in the file.
        const ssize_t w = pwrite(fd, static_cast<const char *>(data) + done, n - done,
                                 static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool read_at(FILE *stream, int64_t offset, void *buffer, size_t n) {
    const int fd = fileno(stream);
    if (fd < 0 || offset < 0) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, static_cast<char *>(buffer) + done, n - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
        // Reaching the end of the file (r is 0) is a failure too; the buffer may then be partly
        // filled.
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool get_stream_time(FILE *stream, uint32_t &packed) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return false;
    // packed becomes 0, still with a true result, when the year does not fit the packed form.
    packed = pack_file_time(st.st_mtime);
    return true;
}

bool set_stream_time(FILE *stream, uint32_t packed) {
    time_t t = unpack_file_time(packed);
    if (t == static_cast<time_t>(-1)) return false;
    // Flushed before the time is set, since a later write of buffered bytes would move the time to
    // now.
    if (fflush(stream) != 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time untouched.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return futimens(fileno(stream), times) == 0;
}

uint32_t pack_file_time(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return 0;
    int year = tm.tm_year + 1900;
    // The packed form holds the years 1980 to 2107 only.
    if (year < 1980 || year > 2107) return 0;
    // From the top: 7 bits year, 4 month, 5 day, 5 hour, 6 minute, 5 seconds halved. 2024-03-15
    // 10:30:21 gives 0x586F53CA and unpacks as 10:30:20, because odd seconds are rounded down.
    return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
           static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
           static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

time_t unpack_file_time(uint32_t packed) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // tm_year counts from 1900 and the field from 1980, so field 44 becomes 124, the year 2024.
    tm.tm_year = static_cast<int>(packed >> 25) + 80;
    tm.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((packed >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(packed & 0x1F) * 2;
    // The bit fields can hold more than a clock shows, such as hour 31 or minute 63. A day past
    // the end of its month passes, and mktime carries it into the next month.
    if (packed == 0 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return static_cast<time_t>(-1);
    // Lets mktime work out whether summer time applied on that date.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Text output: a stream whose "\n" reaches the file as CR LF.
namespace {

// Input taken per translation step; its output is at most twice as long.
constexpr size_t TEXT_CHUNK = 16384;

// State behind one text stream: created by open_text_output, listed in open_text_cookies while the
// stream is open, and freed by text_close.
struct TextCookie {
    FILE *stream;              // the text stream itself
    FILE *file;                // unbuffered: it is handed whole translated blocks
    char out[2 * TEXT_CHUNK + 2];
};

// Copies n bytes to out (room for 2n + 2) with CR before every LF; returns
// the end of what it wrote.
char *add_carriage_returns(const char *in, size_t n, char *out) {
    const char *const end = in + n;
#if defined(__SSE2__)
    // 64 bytes at a time, stored whole; for each LF among them a CR goes in
    // its place and the bytes from the LF on are stored again one place
    // further (read from the input, which must go on for 64 more bytes).
    // The input moves on by 64 whatever it holds, so no load waits for the
    // search before it.
    const __m128i lf = _mm_set1_epi8('\n');
    // The stores below reload 64 bytes from the LF on; with the LF at 63 they read up to byte 126,
    // hence the 128 bytes required.
    while (end - in >= 128) {
        uint64_t mask = 0;
        for (int i = 0; i < 4; i++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), v);
            // Bit i of mask stands for input byte i of the 64-byte block.
            mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
                    << (16 * i);
        }
        while (mask) {
            // out grows by one for each LF handled, so out + k stays the place of input byte k. In
            // "a\nb\n" the LFs have k 1 and 3, and their CRs land at output bytes 1 and 4.
            const int k = __builtin_ctzll(mask);
            out[k] = '\r';
            out++;
            for (int i = 0; i < 4; i++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k + 16 * i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 16 * i)));
            // Clears the lowest set bit, which is the LF just handled.
            mask &= mask - 1;
        }
        in += 64;
        out += 64;
    }
#endif
    while (in < end) {
        // Handles the remainder, or the whole input without SSE2. A CR already before the LF is
        // not looked for, so finished CR LF text belongs in write_text_verbatim.
        const char *found = static_cast<const char *>(memchr(in, '\n', static_cast<size_t>(end - in)));
        const size_t run = static_cast<size_t>((found ? found : end) - in);
        memcpy(out, in, run);
        out += run;
        in += run;
        if (found) {
            *out++ = '\r';
            *out++ = '\n';
            in++;
        }
    }
    return out;
}

// Translates the text a chunk at a time and passes each translated chunk
// on in one write.
ssize_t text_write(void *cookie, const char *buffer, size_t size) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    for (size_t done = 0; done < size;) {
        const size_t chunk = size - done < TEXT_CHUNK ? size - done : TEXT_CHUNK;
        char *out = add_carriage_returns(buffer + done, chunk, c->out);
        const size_t used = static_cast<size_t>(out - c->out);
        // A cookie write function reports an error by returning 0, which sets the error state of
        // the text stream.
        if (fwrite(c->out, 1, used, c->file) != used) return 0;
        done += chunk;
    }
    if (ferror(c->file)) return 0;
    return static_cast<ssize_t>(size);
}

// The cookies of the text streams open now, for write_text_verbatim.
std::vector<TextCookie *> &open_text_cookies() {
    static std::vector<TextCookie *> cookies;
    return cookies;
}

int text_close(void *cookie) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    std::vector<TextCookie *> &open = open_text_cookies();
    // Taken off the list before it is freed, so that write_text_verbatim cannot meet a dangling
    // pointer.
    open.erase(std::remove(open.begin(), open.end(), c), open.end());
    int result = fclose(c->file);
    delete c;
    return result;
}

}  // namespace

FILE *open_text_output(const char *name, const char *mode) {
    const char *binary_mode = (mode && mode[0] == 'a') ? "ab" : "wb";
    FILE *file = fopen(name, binary_mode);
    if (!file) return nullptr;
    // Without a buffer a failed write shows in the fwrite that caused it, and verbatim bytes keep
    // their order with translated ones.
    setvbuf(file, nullptr, _IONBF, 0);
    TextCookie *cookie = new TextCookie;
    cookie->file = file;
    cookie_io_functions_t functions;
    // The read and seek functions stay null: the stream can only be written, in sequence.
    memset(&functions, 0, sizeof functions);
    functions.write = text_write;
    functions.close = text_close;
    // "w" serves for appending too, since the mode of the underlying file decides where the bytes
    // go.
    FILE *stream = fopencookie(cookie, "w", functions);
    if (!stream) {
        // Until the stream exists nothing else owns the file and the cookie, so both are released
        // here.
        fclose(file);
        delete cookie;
        return nullptr;
    }
    cookie->stream = stream;
    open_text_cookies().push_back(cookie);
    return stream;
}

bool write_text_verbatim(FILE *stream, const void *bytes, size_t n) {
    for (TextCookie *c : open_text_cookies()) {
        if (c->stream != stream) continue;
        // Pushes pending text through text_write first, so that the verbatim bytes land after it.
        if (fflush(stream) != 0) return false;
        return (n == 0 || fwrite(bytes, 1, n, c->file) == n) && !ferror(c->file);
    }
    return false;
}

bool is_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

void advise_large_pages(void *block, size_t size) {
#ifdef MADV_HUGEPAGE
    const long page = sysconf(_SC_PAGESIZE);
    if (!block || page <= 0) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // madvise needs a page-aligned start, so it is rounded up: with 4096-byte pages 5000 becomes
    // 8192, and the length shrinks by 3192.
    const uintptr_t first = (start + static_cast<uintptr_t>(page) - 1) & ~(static_cast<uintptr_t>(page) - 1);
    // A block that ends before the next page boundary has nothing to advise, and the subtraction
    // below would wrap around.
    if (first - start >= size) return;
    // The result is ignored because this is only a hint; the memory works the same without it.
    madvise(reinterpret_cast<void *>(first), size - (first - start), MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}
