/*
 * Turns a description of an original file and its recovery set into two 62-byte payloads, A and B,
 * and reads them back. Sizes derive from one another: length gives data lines, these and a
 * percentage give the recovery lines, and those give the file count. Writers and readers share one
 * validity test, so a record that finish_recovery_descriptor refuses is refused on reading too. A
 * is read first and yields everything but the long name, which read_descriptor_b adds once one
 * CRC-32 over both payloads agrees.
 */
#include "codec/recovery_lines.h"

#include <cstdio>
#include <cstring>

#include "codec/crc32.h"

namespace {

constexpr int32_t MAX_LENGTH = int32_t{MAX_PARTS} * MAX_LINES_PER_PART * LINE_DATA_BYTES;
const uint8_t MAGIC[4] = {'K', 'V', 'Q', 1};  // the last byte is the format's version
constexpr int KIND_AT = 4, FILE_AT = 5, COUNT_AT = 6, CHECK_AT = 58;
// Kind and file number lie before this range, so every file of a set carries the same check value.
constexpr int CHECKED_FROM = COUNT_AT;  // the check covers bytes 6..57 of A and of B

void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Keeps the low 16 bits only; a valid descriptor's lines per part and per file, at most 512 and
// 508, fit.
void put_u16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get_u32(const uint8_t *p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would not
    // fit after shifting by 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t get_u16(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

void put_head(uint8_t *out, char kind, int file, int file_count) {
    memset(out, 0, LINE_DATA_BYTES);
    memcpy(out, MAGIC, 4);
    out[KIND_AT] = static_cast<uint8_t>(kind);
    out[FILE_AT] = static_cast<uint8_t>(file);
    out[COUNT_AT] = static_cast<uint8_t>(file_count);
}

bool head_is(const uint8_t *p, char kind) {
    // Byte 7 is left zero by put_head, and any other value is refused.
    return memcmp(p, MAGIC, 4) == 0 && p[KIND_AT] == static_cast<uint8_t>(kind) && p[7] == 0;
}

// The CRC of A's 52 bytes is carried on into B's, so neither payload can be verified alone.
uint32_t descriptor_check(const uint8_t *a, const uint8_t *b) {
    uint32_t c = crc32_update(0, a + CHECKED_FROM, CHECK_AT - CHECKED_FROM);
    return crc32_update(c, b + CHECKED_FROM, CHECK_AT - CHECKED_FROM);
}

// A text field of `size` bytes: characters accepted by `ok`, then only
// zero bytes. Copies it to out (size + 1 bytes) and returns its length.
int read_text(const uint8_t *p, int size, bool (*ok)(uint8_t), char *out) {
    // A field filled to its last byte has no zero in it, which is why out needs one byte more. An
    // empty field gives 0, a refused one -1.
    int n = 0;
    while (n < size && p[n] != 0) {
        if (!ok(p[n])) return -1;
        out[n] = static_cast<char>(p[n]);
        n++;
    }
    // Bytes after the first zero must be zero too, so a text has just one accepted encoding.
    for (int i = n; i < size; ++i)
        if (p[i] != 0) return -1;
    out[n] = '\0';
    return n;
}

bool short_name_char(uint8_t c) { return c > ' ' && c < 127; }
bool long_name_char(uint8_t c) { return c >= ' ' && c != 127; }

}  // namespace

int32_t data_line_count(int32_t length) {
    // Rounds up without adding to length first: 62 bytes give 1 line, 63 give 2.
    return length <= 0 ? 0 : (length - 1) / LINE_DATA_BYTES + 1;
}

int32_t recovery_lines_per_file(int32_t lines_per_part) {
    return lines_per_part < MAX_RECOVERY_LINES_PER_FILE ? lines_per_part : MAX_RECOVERY_LINES_PER_FILE;
}

int32_t recovery_line_count(int32_t data_lines, int percent, int32_t lines_per_part) {
    if (percent < 1 || percent > MAX_FEC_PERCENT || data_lines < 1 || data_lines > MAX_GLOBAL_LINES ||
        lines_per_part < 1 || lines_per_part > MAX_LINES_PER_PART)
        return 0;
    // Adding 99 rounds up: 250 lines at 5 percent give 1349 / 100 = 13.
    int64_t r = (int64_t{data_lines} * percent + 99) / 100;
    const int64_t most = int64_t{MAX_RECOVERY_FILES} * recovery_lines_per_file(lines_per_part);
    if (r > most) r = most;
    if (r > data_lines) r = data_lines;
    return static_cast<int32_t>(r);
}

int32_t recovery_lines_in_file(const RecoveryDescriptor &d, int file) {
    if (file < 1 || file > d.file_count) return 0;
    // With 1200 recovery lines at 508 per file, file 3 has 1016 before it and holds the remaining
    // 184.
    const int64_t before = int64_t{file - 1} * d.lines_per_file;
    const int64_t rest = d.recovery_count - before;
    if (rest <= 0) return 0;
    return static_cast<int32_t>(rest < d.lines_per_file ? rest : d.lines_per_file);
}

bool finish_recovery_descriptor(RecoveryDescriptor &d) {
    // Must come first: lines_per_file is derived from this value and divides below, so zero would
    // divide by zero.
    if (d.lines_per_part < 1 || d.lines_per_part > MAX_LINES_PER_PART) return false;
    d.lines_per_file = recovery_lines_per_file(d.lines_per_part);
    if (d.recovery_count < 1) return false;
    d.file_count = static_cast<int32_t>((int64_t{d.recovery_count} + d.lines_per_file - 1) / d.lines_per_file);
    return recovery_descriptor_valid(d);
}

bool recovery_descriptor_valid(const RecoveryDescriptor &d) {
    if (d.length < 1 || d.length > MAX_LENGTH) return false;
    if (d.lines_per_part < 1 || d.lines_per_part > MAX_LINES_PER_PART) return false;
    const int32_t lines = data_line_count(d.length);
    // The parts this length and P give must be at most 255.
    if ((lines - 1) / d.lines_per_part + 1 > MAX_PARTS) return false;
    if (d.recovery_count < 1 || d.recovery_count > lines) return false;
    // Also guards the next division, since the expected value is at least 1 here.
    if (d.lines_per_file != recovery_lines_per_file(d.lines_per_part)) return false;
    const int64_t files = (int64_t{d.recovery_count} + d.lines_per_file - 1) / d.lines_per_file;
    if (files > MAX_RECOVERY_FILES || d.file_count != files) return false;
    // The search stops at the array's end, so an unterminated name gives 13 and is refused.
    const size_t name = strnlen(d.short_name, sizeof d.short_name);
    if (name == 0 || name > RECOVERY_SHORT_NAME) return false;
    for (size_t i = 0; i < name; ++i)
        if (!short_name_char(static_cast<uint8_t>(d.short_name[i]))) return false;
    return strnlen(d.long_name, sizeof d.long_name) <= static_cast<size_t>(MAX_LONG_NAME);
}

namespace {

// Line A without its check, and the name bytes it holds.
size_t build_a(const RecoveryDescriptor &d, int file, uint8_t *out) {
    put_head(out, 'A', file, d.file_count);
    put_u32(out + 8, static_cast<uint32_t>(d.length));
    put_u32(out + 12, d.timestamp);
    put_u32(out + 16, d.file_crc);
    put_u32(out + 20, static_cast<uint32_t>(d.recovery_count));
    put_u16(out + 24, static_cast<uint32_t>(d.lines_per_part));
    put_u16(out + 26, static_cast<uint32_t>(d.lines_per_file));
    // No terminator is copied; the zeros from put_head pad a shorter name, and 12 characters fill
    // bytes 28..39 exactly.
    memcpy(out + 28, d.short_name, strnlen(d.short_name, RECOVERY_SHORT_NAME));
    const size_t long_length = strnlen(d.long_name, MAX_LONG_NAME);
    // A 25-character name puts 18 bytes here, up to the check at 58, and leaves 7 for B.
    const size_t in_a = long_length < RECOVERY_NAME_IN_A ? long_length : RECOVERY_NAME_IN_A;
    memcpy(out + 40, d.long_name, in_a);
    return in_a;
}

}  // namespace

void descriptor_payload_b(const RecoveryDescriptor &d, int file, uint8_t out[LINE_DATA_BYTES]) {
    uint8_t a[LINE_DATA_BYTES];
    // A is built only because the check covers it and to learn where B's share of the name starts.
    const size_t in_a = build_a(d, file, a);
    put_head(out, 'B', file, d.file_count);
    memcpy(out + 8, d.long_name + in_a, strnlen(d.long_name, MAX_LONG_NAME) - in_a);
    put_u32(out + CHECK_AT, descriptor_check(a, out));
}

void descriptor_payload_a(const RecoveryDescriptor &d, int file, uint8_t out[LINE_DATA_BYTES]) {
    uint8_t b[LINE_DATA_BYTES];
    // The check needs both payloads, so B is built first and its value copied.
    descriptor_payload_b(d, file, b);
    build_a(d, file, out);
    put_u32(out + CHECK_AT, get_u32(b + CHECK_AT));
}

bool read_descriptor_a(const uint8_t p[LINE_DATA_BYTES], RecoveryDescriptor *d, int *file) {
    if (!head_is(p, 'A')) return false;
    RecoveryDescriptor r{};
    r.length = static_cast<int32_t>(get_u32(p + 8) & 0x7FFFFFFF);
    // Values with the top bit set are refused, as they would not fit the signed fields.
    if (get_u32(p + 8) > 0x7FFFFFFFu || get_u32(p + 20) > 0x7FFFFFFFu) return false;
    r.timestamp = get_u32(p + 12);
    r.file_crc = get_u32(p + 16);
    r.recovery_count = static_cast<int32_t>(get_u32(p + 20));
    r.lines_per_part = static_cast<int32_t>(get_u16(p + 24));
    r.lines_per_file = static_cast<int32_t>(get_u16(p + 26));
    r.file_count = p[COUNT_AT];
    if (read_text(p + 28, RECOVERY_SHORT_NAME, short_name_char, r.short_name) < 1) return false;
    // The name's beginning is tested for form and then dropped; long_name stays empty until B is
    // read.
    char head[RECOVERY_NAME_IN_A + 1];
    if (read_text(p + 40, RECOVERY_NAME_IN_A, long_name_char, head) < 0) return false;
    if (!recovery_descriptor_valid(r)) return false;
    const int f = p[FILE_AT];
    if (f < 1 || f > r.file_count) return false;
    // Only the first bytes of the long name are known from A.
    r.long_name[0] = '\0';
    *d = r;
    *file = f;
    return true;
}

bool read_descriptor_b(const uint8_t a[LINE_DATA_BYTES], const uint8_t b[LINE_DATA_BYTES],
                       RecoveryDescriptor *d) {
    // The file number is outside the check, so it has to be compared separately.
    if (!head_is(a, 'A') || !head_is(b, 'B') || a[FILE_AT] != b[FILE_AT] || a[COUNT_AT] != b[COUNT_AT])
        return false;
    if (get_u32(a + CHECK_AT) != get_u32(b + CHECK_AT) || descriptor_check(a, b) != get_u32(b + CHECK_AT))
        return false;
    // B's name field ends at byte 49; the unused bytes up to the check must be zero.
    for (int i = 50; i < CHECK_AT; ++i)
        if (b[i] != 0) return false;
    char head[RECOVERY_NAME_IN_A + 1];
    char tail[MAX_LONG_NAME - RECOVERY_NAME_IN_A + 1];
    const int n = read_text(a + 40, RECOVERY_NAME_IN_A, long_name_char, head);
    const int m = read_text(b + 8, MAX_LONG_NAME - RECOVERY_NAME_IN_A, long_name_char, tail);
    // The name continues in B only when A's part of it is full.
    if (n < 0 || m < 0 || (m > 0 && n < RECOVERY_NAME_IN_A)) return false;
    // Only long_name changes, and a is not compared with d: the caller must pass the A that d was
    // read from.
    snprintf(d->long_name, sizeof d->long_name, "%s%s", head, tail);
    return true;
}

// The long name is left out because it is empty while B is unread, and a file that lost its B must
// still match its set.
bool same_recovery_set(const RecoveryDescriptor &x, const RecoveryDescriptor &y) {
    return x.length == y.length && x.timestamp == y.timestamp && x.file_crc == y.file_crc &&
           x.recovery_count == y.recovery_count && x.lines_per_part == y.lines_per_part &&
           x.lines_per_file == y.lines_per_file && x.file_count == y.file_count &&
           strcmp(x.short_name, y.short_name) == 0;
}
