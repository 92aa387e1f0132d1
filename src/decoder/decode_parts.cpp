#include "decoder/decode_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/recovery_lines.h"
#include "decoder/error_report.h"
#include "decoder/index_info.h"
#include "decoder/header_template.h"
#include "decoder/line_accept.h"
#include "decoder/line_merge.h"
#include "decoder/recovery_rebuild.h"
#include "decoder/recovery_set.h"
#include "decoder/rebuild_line.h"
#include "decoder/restored_name.h"
#include "runtime/run_state.h"
#include "fileutil/file_ops.h"
#include "fileutil/obsolete_files.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/short_name.h"
#include "fileutil/stream_io.h"

namespace {

constexpr int READ_MAX = 80;                // characters per read_line call
constexpr int LINE_BUFFER = READ_MAX + 4;   // rebuild_line needs at least 81
constexpr int32_t MAX_FILE_LENGTH = int32_t{MAX_PARTS} * MAX_LINES_PER_PART * LINE_DATA_BYTES;
constexpr int SYSOP_SERIES = 257;           // last part number while sysop looks for the first part
constexpr size_t MAX_SHORT_NAME = 12;       // the 8.3 name field of the start line
constexpr int PEEK_PARTS = 4;               // other part files asked for the file's fields
constexpr int PEEK_LINES = 64;              // lines of such a file looked at for its start line

const char CANT_OPEN[] = "\a\n'%s': Can't open. Break.\n";
const char HEADER_CORRUPTED[] = "'%s': Header is corrupted. Can't continue.\n";
const char NO_START_LINE[] = "\a'%s': KAVRO-startline not found. Break.\n";
// Returned by read_start_line under -SYSOP for a part to count as missing.
constexpr ResultCode RESULT_PART_UNUSABLE = -1;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads whitespace-separated fields the way the start line is laid out.
// Numbers saturate instead of overflowing; the range checks refuse them.
struct FieldReader {
    const char *p;

    void skip_space() {
        while (is_space(*p)) ++p;
    }
    bool number(long &value) {
        skip_space();
        const char *q = p;
        bool negative = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        if (*q < '0' || *q > '9') return false;
        long v = 0;
        for (; *q >= '0' && *q <= '9'; ++q)
            if (v < 1000000000L) v = v * 10 + (*q - '0');
        p = q;
        value = negative ? -v : v;
        return true;
    }
    bool word(std::string &text) {
        skip_space();
        if (*p == '\0') return false;
        const char *start = p;
        while (*p != '\0' && !is_space(*p)) ++p;
        text.assign(start, p);
        return true;
    }
};

struct StartLine {
    int fields = 0;  // fields read, 10 for a complete line
    long part = 0;
    long parts = 0;
    long length = 0;
    int32_t lines_per_part = 0;
    std::string name;    // the 8.3 name as it stands in the line
    std::string marker;  // the last field: marker bytes, flag, checks
};

// Fields from position 8 on: part, "of", parts, name, length, character
// count, lines per part (hex), "(KAVRO", "v2.2)", marker.
StartLine parse_start_line(const char *line) {
    StartLine s;
    FieldReader in{strlen(line) > 8 ? line + 8 : ""};
    std::string word, lines_per_part;
    if (!in.number(s.part)) return s;
    s.fields++;
    if (!in.word(word)) return s;
    s.fields++;
    if (!in.number(s.parts)) return s;
    s.fields++;
    if (!in.word(s.name)) return s;
    s.fields++;
    if (!in.number(s.length)) return s;
    s.fields++;
    if (!in.word(word)) return s;
    s.fields++;
    if (!in.word(lines_per_part)) return s;
    s.fields++;
    s.lines_per_part = parse_hex(lines_per_part.c_str());
    if (!in.word(word)) return s;
    s.fields++;
    if (!in.word(word)) return s;
    s.fields++;
    if (!in.word(s.marker)) return s;
    s.fields++;
    return s;
}

// Every value that later sizes a write, indexes the bitmap or names a file
// must lie within the format's limits, and the parts must cover the length
// exactly: every part but the last is full, the last is not empty.
bool start_line_in_range(const StartLine &s) {
    if (s.fields < 10) return false;
    if (s.parts < 1 || s.parts > MAX_PARTS) return false;
    if (s.part < 1 || s.part > s.parts) return false;
    if (s.length < 1 || s.length > MAX_FILE_LENGTH) return false;
    if (s.lines_per_part < 1 || s.lines_per_part > MAX_LINES_PER_PART) return false;
    if (s.name.size() > MAX_SHORT_NAME) return false;
    const int64_t part_bytes = int64_t{s.lines_per_part} * LINE_DATA_BYTES;
    return s.parts * part_bytes >= s.length && (s.parts - 1) * part_bytes < s.length;
}

// The timestamp of a stop line read as " stop_KV. %s [%lx]": 0 when the
// bracketed value is absent or does not fit 32 bits.
uint32_t read_stop_time(const char *line) {
    const char *p = line;
    while (is_space(*p)) ++p;
    if (strncmp(p, "stop_KV.", 8) != 0) return 0;
    p += 8;
    while (is_space(*p)) ++p;
    if (*p == '\0') return 0;
    while (*p != '\0' && !is_space(*p)) ++p;
    while (is_space(*p)) ++p;
    if (*p != '[') return 0;
    ++p;
    while (is_space(*p)) ++p;
    if (*p == '+') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    while (*p == '0') ++p;
    uint64_t value = 0;
    int digits = 0;
    for (; hex_digit(*p) >= 0; ++p, ++digits) {
        if (digits >= 8) return 0;
        value = value << 4 | static_cast<uint64_t>(hex_digit(*p));
    }
    return static_cast<uint32_t>(value);
}

// The long name of an extended-filename line ("/%60[^/]"). The line end
// delivered by read_line is not part of the name.
std::string read_long_name(const char *line) {
    std::string name;
    if (line[0] != '/') return name;
    for (const char *p = line + 1; *p != '\0' && *p != '/' && *p != '\n'; ++p) {
        if (name.size() == static_cast<size_t>(MAX_LONG_NAME)) break;
        name.push_back(*p);
    }
    return name;
}

// "p" followed by a hexadecimal number: the part number it names, or -1
// for an extension of another form.
long part_number_of_extension(const std::string &ext) {
    if (ext.size() < 2 || (ext[0] != 'p' && ext[0] != 'P') || hex_digit(ext[1]) < 0) return -1;
    long number = 0;
    for (size_t i = 1; i < ext.size() && hex_digit(ext[i]) >= 0; ++i)
        if (number <= 0xFFFF) number = number * 16 + hex_digit(ext[i]);
    return number;
}

std::string part_suffix(int part) {
    char text[8];
    snprintf(text, sizeof text, ".p%02x", part);
    return text;
}

// The metafile is written line after line and read by no one meanwhile: a
// buffer of 64 KB takes a quarter of the writes the usual 16 KB would.
constexpr size_t METAFILE_BUFFER_SIZE = 65536;

FILE *open_buffered(const char *name, const char *mode, StreamBuffer &buffer) {
    FILE *f = fopen(name, mode);
    if (f)
        buffer.attach(f, run_settings.io_buffer_size == 0 || run_settings.io_buffer_size > METAFILE_BUFFER_SIZE
                             ? run_settings.io_buffer_size
                             : METAFILE_BUFFER_SIZE);
    return f;
}

// One decoding: the names, the open streams and the counts.
struct Decoding {
    IndexInfo &info;
    std::string dir;         // drive and directory of the given name
    std::string base;        // base name as typed: part files are named from it
    std::string upper_base;  // the same in upper case, as stop lines give it
    std::string lower_base;  // metafile and error report are named from it
    std::string ext;         // extension as typed, without its dot
    std::string outdir;
    std::string meta_name;   // the metafile a later run works on
    std::string temp_name;   // the name it is built under until it is usable

    FILE *part = nullptr;
    FILE *meta = nullptr;
    LineReader part_lines;   // every line of the open part comes through it
    StreamBuffer meta_buffer;  // outlives meta: the streams close in fail() or finish()

    int current = 0;  // part number being read
    int last = 0;     // 1 single file, 2 series, SYSOP_SERIES, then the number of parts
    int parts = 0;    // number of parts of the first accepted start line
    int lines_in_part = 0;
    int last_index = -1;
    int last_line_bytes = LINE_DATA_BYTES;
    int previous = -1;
    long missing = 0;
    long rebuilt = 0;
    DamageGauge damage;                 // of the part being read
    std::vector<int> repaired_lines;    // its lines placed by a repair
    std::vector<int> trimmed_lines;     // and by removing an added character
    DamageGauge run_damage;             // of every part read
    std::vector<int32_t> run_repaired;  // lines placed by a repair in parts that kept them
    std::vector<int32_t> run_trimmed;   // and by a trim
    bool incomplete = false;
    bool first_seen = false;  // the first start line has been accepted
    std::string start_name;   // the 8.3 name as the first start line gave it
    StartLine peeked;         // fields of another part's start line, before the first one
    std::string short_name;
    std::string output_name;
    bool long_name_lost = false;  // part 1 announced its long name, which did not arrive
    char line[LINE_BUFFER];
    // Recovery files beside the parts: with them a missing part or line may
    // still be rebuilt, so the run goes on where it would stop.
    RecoverySet recovery;
    std::vector<uint32_t> repaired;  // lines taken after a repair, while recovery is usable
    std::vector<uint32_t> unverified;  // lines of parts read without a usable start line
    bool part_on_trust = false;        // the part being read is one of those
    // A file of one data line with recovery files: the refused lines that
    // may be damaged copies of it (at most four).
    std::vector<std::string> single_line_copies;

    explicit Decoding(IndexInfo &record) : info(record) {}
    // Every path closes the streams in fail() or finish(); should one not,
    // they close here, before meta_buffer goes.
    ~Decoding() {
        if (part) fclose(part);
        if (meta) fclose(meta);
    }

    // Closes what is open and deletes the metafile this run was building,
    // so that a later run starts again from the parts.
    ResultCode fail(ResultCode result) {
        close_and_remove(part, meta, meta ? temp_name.c_str() : "");
        part = nullptr;
        meta = nullptr;
        return result;
    }

    // A part file, read as an input of the run (regular files only).
    bool open_part(const std::string &path) {
        part = open_input_file(path.c_str());
        if (part) part_lines.attach(part);
        part_path = path;
        own = OwnFields();
        return part != nullptr;
    }
    std::string part_path;  // of the open part

    // Of a single part file whose start line is damaged beyond repair: what
    // the part itself says of the file, read once (own_start_line).
    struct OwnFields {
        bool read = false;
        std::vector<std::string> names;  // 8.3 names, as start lines give them
        int64_t shortest = 0, longest = 0;  // the lengths the data lines allow
        int lines = 0;  // data lines: the highest line number + 1
        std::string stop_base;  // the base name an intact stop line gives
    } own;
    void read_own_fields();
    bool own_start_line(const char *received, char *out);

    bool line_held = false;  // the line in the buffer is read again next
    bool not_intact = false;  // the line in the buffer was found not intact as read

    bool next_line() {
        if (line_held) {
            line_held = false;
            return true;
        }
        return part_lines.read_line_cleared(line, READ_MAX, sizeof line) != nullptr;
    }

    // A part whose start line cannot be used: without -SYSOP the run ends
    // with result; with it the part counts as missing and the run goes on.
    ResultCode unusable_part(ResultCode result, const char *text, const std::string &display,
                             bool damaged_start = false) {
        if (!run_settings.sysop && !recovery.usable) {
            message(text, display.c_str());
            return fail(result);
        }
        if (damaged_start && run_settings.sysop && part_known_by_stop_line()) {
            message("'%s': no usable start line, but its stop line names it: read as part %d of %d.\n",
                    display.c_str(), current, parts);
            return RESULT_OK;
        }
        if (recovery.usable && (first_seen || current == 1))
            message("\a'%s': no usable start line. Its lines count only if the whole file checks.\n",
                    display.c_str());
        else
            message("\a'%s': no usable start line. The part counts as missing.\n", display.c_str());
        return RESULT_PART_UNUSABLE;
    }

    std::string display_name() const {
        return last == 1 ? base + ".kav" : base + part_suffix(current);
    }

    // Bytes of line l of the current part in the metafile.
    int line_bytes(int l) const {
        return current == parts && l == last_index ? last_line_bytes : LINE_DATA_BYTES;
    }

    // The metafile's bytes are gathered here and written a block at a
    // time. Flushed before the stream
    // is positioned, asked for its position or closed.
    static constexpr size_t OUT_BLOCK = 65536;
    std::vector<uint8_t> out = std::vector<uint8_t>(OUT_BLOCK + LINE_DATA_BYTES);
    size_t out_used = 0;

    // With recovery files the metafile's lines are held in memory instead,
    // where the rebuild takes them, and go to the file once, after it.
    // image_end counts the bytes placed there so far.
    MetaImage image;
    int64_t image_end = 0;

    void flush_out() {
        if (out_used > 0 && meta) write_bytes(out.data(), out_used, meta);
        out_used = 0;
    }

    // The bytes placed so far (flushed or not).
    int64_t placed_bytes() const {
        if (image.block) return image_end;
        const long at = meta ? ftell(meta) : -1;
        return at < 0 ? -1 : at + static_cast<int64_t>(out_used);
    }

    // Where the next line's bytes go, with room for a whole line: a line
    // decoded there is kept without a copy.
    uint8_t *out_slot() {
        if (image.block) return next_image_slot();
        if (out_used + LINE_DATA_BYTES > OUT_BLOCK) flush_out();
        return out.data() + out_used;
    }

    // The image's slot of the line at image_end; a line past the file's
    // end (bytes that would make the length wrong) goes to a spare slot.
    uint8_t *next_image_slot() {
        const int64_t g = image_end / LINE_DATA_BYTES;
        if (g >= image.lines) return spare_line;
        return image.line(static_cast<int32_t>(g)) + image_end % LINE_DATA_BYTES;
    }
    uint8_t spare_line[LINE_DATA_BYTES];

    // True when block is where the next line's bytes go.
    bool at_out_slot(const uint8_t *block) const {
        if (image.block) return block == const_cast<Decoding *>(this)->next_image_slot();
        return block == out.data() + out_used;
    }

    void put_block(const uint8_t *block, int count) {
        if (count <= 0) return;
        if (count > LINE_DATA_BYTES) count = LINE_DATA_BYTES;
        if (image.block) {
            put_image_bytes(block, count);
            return;
        }
        uint8_t *slot = out_slot();
        if (slot != block) memcpy(slot, block, LINE_DATA_BYTES);  // count of them are kept
        out_used += static_cast<size_t>(count);
    }

    // Bytes (or zeros, block null) at image_end, line by line.
    void put_image_bytes(const uint8_t *block, int64_t count) {
        while (count > 0) {
            const int64_t within = image_end % LINE_DATA_BYTES;
            const int64_t n = count < LINE_DATA_BYTES - within ? count : LINE_DATA_BYTES - within;
            uint8_t *slot = next_image_slot();
            if (slot == spare_line) {
                image_end += count;  // past the end: only the length counts
                return;
            }
            if (!block) memset(slot, 0, static_cast<size_t>(n));
            else if (slot != block) memmove(slot, block, static_cast<size_t>(n));
            if (block) block += n;
            image_end += n;
            count -= n;
        }
    }

    void write_zeros(int64_t count) {
        if (image.block) {
            put_image_bytes(nullptr, count);
            return;
        }
        while (count > 0) {
            if (out_used == OUT_BLOCK) flush_out();
            const size_t room = OUT_BLOCK - out_used;
            const size_t n = count > static_cast<int64_t>(room) ? room : static_cast<size_t>(count);
            memset(out.data() + out_used, 0, n);
            out_used += n;
            count -= static_cast<int64_t>(n);
        }
    }

    static constexpr size_t MAX_SINGLE_LINE_COPIES = 4;

    // A refused line that may be a damaged copy of the one data line.
    void keep_single_line_copy(const char *text) {
        size_t n = strnlen(text, READ_MAX + 2);
        if (n > 0 && text[n - 1] == '\n') n--;
        if (n + MAX_MERGE_EDITS < LINE_LENGTH || n > LINE_LENGTH + MAX_MERGE_EDITS) return;
        single_line_copies.emplace_back(text, n);
    }

    void merge_single_line();

    void mark_missing(int part_number, int lines) {
        const int32_t first = (part_number - 1) * info.lines_per_part;
        for (int l = 0; l < lines; ++l) set_line_missing(info, first + l);
    }

    void fill_missing_line(int l) {
        missing++;
        incomplete = true;
        set_line_missing(info, (current - 1) * info.lines_per_part + l);
        write_zeros(line_bytes(l));
    }

    ResultCode choose_first_part(std::string &path);
    bool read_part_on_trust();
    bool part_known_by_stop_line();
    bool first_part_from_recovery();
    ResultCode create_metafile();
    void apply_recovery();
    ResultCode read_start_line();
    bool start_line_of_part(char *out);
    bool peek_other_part();
    bool stop_line_matches(char *line, uint32_t *time);
    void skip_missing_part();
    void read_data_lines();
    bool data_line();
    void place_data_line(const char *text, const uint8_t *block, LineVerdict verdict);
    void withdraw_repairs();
    void withdraw_lines(const std::vector<int32_t> &lines, const std::string &what);
    void withdraw_run_repairs();
    bool store_metafile(FILE *stream);
    ResultCode finish();
    void ask_for_header();
};

ResultCode Decoding::choose_first_part(std::string &path) {
    const std::string stem = dir + base;
    current = 0;
    if (run_settings.sysop) {
        last = SYSOP_SERIES;
        if (ext.empty()) {
            for (int p = 1; p <= MAX_PARTS; ++p) {
                if (resolve_name_case(stem + part_suffix(p), path)) {
                    current = p;
                    break;
                }
            }
        } else {
            const long number = part_number_of_extension(ext);
            if (number >= 0) {
                const std::string given = stem + "." + ext;
                // Part numbers outside 1..255 name no part of a series.
                if (number < 1 || number > MAX_PARTS || !resolve_name_case(given, path)) {
                    message(CANT_OPEN, given.c_str());
                    return RESULT_CANT_OPEN;
                }
                current = static_cast<int>(number);
            }
        }
    }
    if (current != 0) return RESULT_OK;

    current = 1;
    if (ext.empty()) {
        if (resolve_name_case(stem + ".p01", path)) {
            last = 2;
        } else if (resolve_name_case(stem + ".kav", path)) {
            last = 1;
        } else if (recovery.usable) {
            path.clear();  // the first part is lost: the recovery files name the file
        } else {
            const std::string both = base + ".kav or " + base + ".p01";
            message(CANT_OPEN, both.c_str());
            return RESULT_CANT_OPEN;
        }
    } else {
        const std::string given = stem + "." + ext;
        last = equals_ignore_case(ext, "p01") ? 2 : 1;
        if (!resolve_name_case(given, path)) {
            if (recovery.usable && (last == 2 || equals_ignore_case(ext, "kav"))) {
                path.clear();
                return RESULT_OK;
            }
            message(CANT_OPEN, given.c_str());
            return RESULT_CANT_OPEN;
        }
    }
    return RESULT_OK;
}

// The start line the open part must have: from the first start line
// accepted, or before it from another part of the series. False when
// neither is known.
bool Decoding::start_line_of_part(char *out) {
    if (!first_seen && peeked.fields <= 0 && recovery.usable) {
        // The recovery files describe the file as the start lines do.
        const RecoveryDescriptor &r = recovery.descriptor;
        peeked.fields = 10;
        peeked.name = r.short_name;
        peeked.length = r.length;
        peeked.lines_per_part = r.lines_per_part;
        peeked.parts = r.lines_per_part < 1 ? 0 : (data_line_count(r.length) - 1) / r.lines_per_part + 1;
    }
    if (!first_seen) {
        if (last == 1 && peeked.fields <= 0) return false;  // a single part has no other to ask
        if (peeked.fields == 0) peek_other_part();
        if (peeked.fields <= 0) return false;
    }
    if (first_seen) return expected_start_line(out, current, parts, start_name, info.length, info.lines_per_part);
    return expected_start_line(out, current, peeked.parts, peeked.name, peeked.length, peeked.lines_per_part);
}

// Before the first start line is accepted: the fields of the first intact
// (or repaired) start line of another part file of the series, read from
// its first lines. Looked for once.
bool Decoding::peek_other_part() {
    peeked.fields = -1;  // looked for
    const std::string stem = dir + base;
    int opened = 0;
    for (int p = 1; p <= MAX_PARTS && opened < PEEK_PARTS; p++) {
        std::string path;
        if (p == current || !resolve_name_case(stem + part_suffix(p), path)) continue;
        FILE *other = open_input_file(path.c_str());
        if (!other) continue;
        opened++;
        LineReader reader(other);
        char text[LINE_BUFFER];
        for (int n = 0; n < PEEK_LINES && reader.read_line_cleared(text, READ_MAX, sizeof text); n++) {
            if (!is_start_line(text)) continue;
            if (!line_usable(accept_start_line(text))) break;
            const StartLine s = parse_start_line(text);
            if (start_line_in_range(s) && s.part == p) {
                fclose(other);
                peeked = s;
                return true;
            }
            break;
        }
        fclose(other);
    }
    return false;
}

// The lines per part of the default block size.
constexpr int32_t DEFAULT_LINES_PER_PART = 8556 / LINE_DATA_BYTES;

// Reads the open part file once more for what it says of the file: the
// 8.3 name its intact extended-filename line gives, the base name of its
// intact stop line, and the lengths its data lines allow (the number of
// lines from their line numbers; the last line's bytes up to its trailing
// zeros at the least, all 62 at the most: the file may end in zeros
// before the padding).
void Decoding::read_own_fields() {
    own.read = true;
    FILE *in = open_regular_file(part_path.c_str(), "rb");
    if (!in) return;
    LineReader reader(in);
    char text[LINE_BUFFER];
    int highest = -1;
    uint8_t last_block[LINE_DATA_BYTES] = {};
    bool last_known = false;
    for (int n = 0; n < MAX_LINES_PER_PART + 64 && reader.read_line_cleared(text, READ_MAX, sizeof text); n++) {
        if (text[0] == '/' && accept_extended_name_line(text) == LINE_INTACT) {
            const std::string name = encoder_short_name(read_long_name(text));
            if (!name.empty() && own.names.empty()) own.names.push_back(name);
            continue;
        }
        if (is_stop_line(text) && accept_stop_line(text) == LINE_INTACT) {
            char base[16] = {};
            if (sscanf(text, " stop_KV. (%8[^.].KAV)", base) == 1) own.stop_base = base;
            continue;
        }
        uint8_t block[LINE_DATA_BYTES];
        if (!data_line_intact(text)) continue;
        decode_data_block(text, block);
        int check = 0;
        int number = 0;
        read_data_field(text, check, number);
        if (number > MAX_LINES_PER_PART) continue;
        if (number > highest) {
            highest = number;
            memcpy(last_block, block, sizeof block);
            last_known = true;
        }
    }
    fclose(in);
    if (!last_known) return;
    own.lines = highest + 1;
    int zeros = 0;
    while (zeros < LINE_DATA_BYTES - 1 && last_block[LINE_DATA_BYTES - 1 - zeros] == 0) zeros++;
    own.shortest = int64_t{highest} * LINE_DATA_BYTES + (LINE_DATA_BYTES - zeros);
    own.longest = int64_t{highest + 1} * LINE_DATA_BYTES;
}

// Adds v to values unless it is there.
template <class T>
void add_once(std::vector<T> &values, const T &v) {
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
}

// The values the digits of a received line may show: every window of
// `count` digits (decimal, or upper-case hex) of a run of digits that lies
// within `slack` characters of where the field stands (a character lost or
// added before it moves it, one lost after it merges runs).
std::vector<int64_t> shown_numbers(const char *received, int n, int at, int count, bool hex, int slack) {
    std::vector<int64_t> values;
    auto digit = [&](char c) { return (c >= '0' && c <= '9') || (hex && c >= 'A' && c <= 'F'); };
    for (int start = std::max(0, at - slack); start <= at + slack && start + count <= n; start++) {
        int k = 0;
        while (k < count && digit(received[start + k])) k++;
        if (k < count) continue;
        int64_t v = 0;
        for (k = 0; k < count; k++) {
            const char c = received[start + k];
            v = v * (hex ? 16 : 10) + (c <= '9' ? c - '0' : c - 'A' + 10);
        }
        add_once(values, v);
    }
    return values;
}

// The start line a single part file must have, where its own start line
// came damaged beyond repair: rebuilt from what the part says of itself
// (read_own_fields) and what the received line still shows of its fields
// near their places (length, character count, lines per part, name), and
// taken where exactly one such line matches the received one
// (matches_expected_line: its checks as received vouch for the whole line,
// so a value read from damaged text only ever proposes a line). The part's
// lines are those its intact data lines number, or a few more where its
// last lines came damaged (as the count and the length shown say).
bool Decoding::own_start_line(const char *received, char *out) {
    if (last != 1 || first_seen || recovery.usable) return false;
    if (!own.read) read_own_fields();
    const int n = static_cast<int>(strnlen(received, LINE_BUFFER));
    if (n < LINE_LENGTH - MAX_TEMPLATE_EDITS) return false;
    constexpr int SLACK = 4;
    // Lines in the part: at least the intact ones, at most a few more.
    auto lines_fit = [&](int64_t lines) {
        return lines >= std::max(own.lines, 1) && lines <= own.lines + 8 && lines <= MAX_LINES_PER_PART;
    };
    std::vector<int64_t> lines;
    if (own.lines >= 1) lines.push_back(own.lines);
    for (int64_t count : shown_numbers(received, n, 40, 4, true, SLACK))
        if (count % 64 == 0 && lines_fit(count / 64)) add_once(lines, count / 64);
    // Lengths: the shortest the intact last line allows, and those shown
    // that fit a number of lines above.
    std::vector<int64_t> lengths;
    if (own.lines >= 1) lengths.push_back(own.shortest);  // a file seldom ends in zero bytes
    for (int64_t shown : shown_numbers(received, n, 32, 7, false, SLACK)) {
        const int64_t in_part = (shown + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
        if (shown < 1 || std::find(lines.begin(), lines.end(), in_part) == lines.end()) continue;
        if (in_part == own.lines && (shown < own.shortest || shown > own.longest)) continue;
        add_once(lengths, shown);
    }
    // The 8.3 name: the extended-filename line's, else the base an intact
    // stop line or the part's own file name gives, with what follows it in
    // the received line as its extension.
    std::vector<std::string> names = own.names;
    if (names.empty()) {
        const std::string received_text = to_upper(std::string(received, static_cast<size_t>(n)));
        for (const std::string &b : {own.stop_base, upper_base}) {
            if (b.empty() || b.size() > 8) continue;
            const size_t at = received_text.find(to_upper(b), 19 - SLACK);
            if (at == std::string::npos || at > 19 + SLACK) continue;
            std::string name = std::string(received + at, b.size());
            size_t k = at + b.size();
            if (k < received_text.size() && received[k] == '.') {
                size_t e = k + 1;
                while (e < received_text.size() && e < k + 4 && received[e] > ' ' && received[e] < 127) e++;
                name += std::string(received + k, e - k);
            }
            add_once(names, name);
        }
    }
    // A file of one part is encoded with as many lines per part as it has
    // lines, or with the number asked for.
    std::vector<int64_t> per_part(lines.begin(), lines.end());
    per_part.push_back(DEFAULT_LINES_PER_PART);
    for (int64_t v : shown_numbers(received, n, 45, 3, true, SLACK))
        add_once(per_part, v);
    int matched = 0;
    char expected[LINE_BUFFER_SIZE];
    for (const std::string &name : names) {
        for (int64_t length : lengths) {
            const int64_t in_part = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
            for (int64_t lines_per_part : per_part) {
                if (lines_per_part < in_part || lines_per_part > MAX_LINES_PER_PART ||
                    !expected_start_line(expected, 1, 1, name, length, static_cast<int32_t>(lines_per_part)) ||
                    !matches_expected_line(received, expected))
                    continue;
                if (matched > 0 && memcmp(out, expected, LINE_LENGTH) == 0) continue;  // the same line again
                if (matched++ == 0) memcpy(out, expected, LINE_LENGTH + 1);
            }
        }
    }
    return matched == 1;
}

// A line that is no data line, matched against the stop line this part
// must end with (its time, while unknown, read from the line into time).
bool Decoding::stop_line_matches(char *text, uint32_t *time) {
    if (!first_seen) return false;
    if (info.timestamp != 0) {
        char expected[LINE_BUFFER_SIZE];
        format_stop_line(expected, upper_base.c_str(), current, parts, info.timestamp);
        return matches_expected_line(text, expected);
    }
    return stop_time_from_damaged(text, upper_base.c_str(), current, parts, time);
}

// Finds and checks the start line of the open part; for the first part
// also takes the file's names and creates the metafile.
ResultCode Decoding::read_start_line() {
    const std::string display = display_name();
    // The line it must be, where another part's start line says so: a start
    // line damaged in several places is still known by it.
    char expected[LINE_BUFFER_SIZE];
    const bool known = start_line_of_part(expected);
    bool found = false;
    bool trusted = false;
    while (next_line()) {
        // Also a start line whose first characters were damaged.
        if (is_start_line(line)) {
            found = true;
            break;
        }
        if (known && matches_expected_line(line, expected)) {
            found = trusted = true;
            snprintf(line, sizeof line, "%s\n", expected);
            break;
        }
        if (!known && own_start_line(line, expected)) {
            found = trusted = true;
            snprintf(line, sizeof line, "%s\n", expected);
            break;
        }
    }
    if (!found) return unusable_part(RESULT_NO_START_LINE, NO_START_LINE, display, true);
    if (!trusted) trusted = line_usable(accept_start_line(line));
    if (!trusted && known && matches_expected_line(line, expected)) {
        trusted = true;
        snprintf(line, sizeof line, "%s\n", expected);
    }
    if (!trusted && !known && own_start_line(line, expected)) {
        trusted = true;
        snprintf(line, sizeof line, "%s\n", expected);
    }
    // One damaged marker byte looks like a stripped eighth bit: with recovery
    // files the part is read without its start line.
    if (!strstr(line, "\xB0\xB1") && recovery.usable)
        return unusable_part(RESULT_BIT8_STRIPPED, NO_START_LINE, display);
    if (!strstr(line, "\xB0\xB1")) {
        message("\a\n'%s':\nBit 8 has been stripped! Can't decode.\nPlease check all settings of "
                "your terminal and tnc regarding 8 bit transfer.\nYou will have to re-read '%s' "
                "from the mailbox\nafter having corrected the settings.\n",
                display.c_str(), display.c_str());
        return fail(RESULT_BIT8_STRIPPED);
    }

    const StartLine s = parse_start_line(line);
    if (s.fields >= 3 && s.parts > MAX_PARTS && trusted) {
        message("\a\nMore than 255 parts not allowed. Break.\n");
        return fail(RESULT_TOO_MANY_PARTS);
    }
    const std::string this_short = plain_file_name(to_lower(s.name));
    if (!start_line_in_range(s) || !trusted || this_short.empty())
        return unusable_part(RESULT_BAD_HEADER, HEADER_CORRUPTED, display, true);
    lines_in_part = s.lines_per_part;
    if (s.part == s.parts) {
        const int rest = static_cast<int>(((s.length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES) %
                                          s.lines_per_part);
        if (rest != 0) lines_in_part = rest;
    }
    last_index = lines_in_part - 1;

    const bool first = s.part == 1 || (run_settings.sysop && !first_seen);
    if (first) {
        parts = static_cast<int>(s.parts);
        start_name = s.name;
        short_name = this_short;
        snprintf(info.name, sizeof info.name, "%s", short_name.c_str());
        info.length = static_cast<int32_t>(s.length);
        info.lines_per_part = s.lines_per_part;
        first_seen = true;
        if (recovery.usable)
            recovery_set_matches(&recovery, info.name, info.length, info.lines_per_part);
    }
    if (s.parts != parts || !equals_ignore_case(this_short, info.name) ||
        s.length != info.length || s.lines_per_part != info.lines_per_part)
        return unusable_part(RESULT_BAD_HEADER, HEADER_CORRUPTED, display);

    if (first) {
        std::string long_name;
        if (s.part == 1 && s.marker.size() >= 4 && s.marker[3] == '*') {
            // An intact data line here means the extended-filename line was lost.
            const bool read = next_line() && !data_line_intact(line);
            const LineVerdict verdict = read ? accept_extended_name_line(line) : LINE_REJECTED;
            if (line_usable(verdict) && line[0] == '/' &&
                (verdict == LINE_INTACT || repaired_long_name_plausible(read_long_name(line), short_name))) {
                long_name = read_long_name(line);
            } else if (read && verdict == LINE_REJECTED && long_name_from_damaged(line, &long_name) &&
                       repaired_long_name_plausible(long_name, short_name)) {
                // Damaged in several places, but only around the name.
            } else {
                long_name.clear();
                if (recovery.usable && recovery.long_name_known && recovery.descriptor.long_name[0]) {
                    message("\nExtended Filename corrupted. Using filename from the recovery files.\n");
                    long_name = recovery.descriptor.long_name;
                } else {
                    message("\nExtended Filename corrupted. Using filename from header.\n");
                    long_name = short_name;
                    long_name_lost = true;
                }
                // A lost extended-filename line leaves the first data line
                // in its place.
                line_held = true;
            }
        }
        // A -SYSOP start at a later part: the recovery files may know the name.
        if (long_name.empty() && s.part != 1 && recovery.usable && recovery.long_name_known)
            long_name = recovery.descriptor.long_name;
        if (long_name.empty()) long_name = short_name;
        output_name = restored_file_name(long_name, short_name, lower_base);
        if (output_name.empty()) {
            message("\a\n'%s': Can't use this name for the decoded file. Break.\n",
                    plain_file_name(long_name).c_str());
            return fail(RESULT_FAILED);
        }
        // The long name travels on as it was received: the error report
        // must name the file the sender has.
        snprintf(info.long_name, sizeof info.long_name, "%s", long_name.c_str());
        last_line_bytes = static_cast<int>(info.length % LINE_DATA_BYTES);
        if (last_line_bytes == 0) last_line_bytes = LINE_DATA_BYTES;
        last = parts;
    }

    if (s.part != current) {
        message("\a'%s': File does not contain part %03d. Break.\n", display.c_str(), current);
        return fail(RESULT_WRONG_PART);
    }

    if (!meta) {
        if (run_settings.sysop == 1) run_settings.sysop = 2;
        const ResultCode created = create_metafile();
        if (created != RESULT_OK) return created;
        if (current > 1) {
            // A sysop start at a later part: the parts before it are missing.
            const int earlier = (current - 1) * info.lines_per_part;
            write_zeros(int64_t{earlier} * LINE_DATA_BYTES);
            for (int32_t g = 0; g < earlier; ++g) set_line_missing(info, g);
            missing = earlier;
            incomplete = true;
        }
    }
    return RESULT_OK;
}

// Read and written: recovery lines are rebuilt in it before it is stored.
ResultCode Decoding::create_metafile() {
    if (refuse_overwriting_input(temp_name.c_str())) return fail(RESULT_FAILED);
    meta = open_buffered(temp_name.c_str(), "w+b", meta_buffer);
    if (!meta) {
        message(CANT_OPEN, temp_name.c_str());
        return fail(RESULT_CANT_OPEN);
    }
    // Without the memory for it the lines go to the file as they come.
    if (recovery.usable) make_meta_image(info.length, recovery, &image);
    image_end = 0;
    return RESULT_OK;
}

// Part 1 is lost, but the recovery files name the file: its name, length,
// lines per part and time are taken from them, and every part is read as
// a later part. False when the metafile cannot be made.
bool Decoding::first_part_from_recovery() {
    const RecoveryDescriptor &r = recovery.descriptor;
    short_name = plain_file_name(to_lower(r.short_name));
    if (short_name.empty()) return false;
    snprintf(info.name, sizeof info.name, "%s", short_name.c_str());
    info.length = r.length;
    info.lines_per_part = r.lines_per_part;
    info.timestamp = r.timestamp;
    parts = (data_line_count(r.length) - 1) / r.lines_per_part + 1;
    last = parts;
    first_seen = true;
    const std::string long_name = recovery.long_name_known && r.long_name[0] ? r.long_name : short_name;
    output_name = restored_file_name(long_name, short_name, lower_base);
    if (output_name.empty()) return false;
    snprintf(info.long_name, sizeof info.long_name, "%s", long_name.c_str());
    last_line_bytes = static_cast<int>(info.length % LINE_DATA_BYTES);
    if (last_line_bytes == 0) last_line_bytes = LINE_DATA_BYTES;
    message("The first part is missing: name and time are taken from the recovery files.\n");
    return create_metafile() == RESULT_OK;
}

// A file of one data line whose line and recovery line both came damaged
// beyond repair: the recovery line carries the data line's own 64 code
// characters, so the two damaged copies are put together. The result
// stands only when the file's CRC-32 of the recovery files vouches for it
// and every pairing of copies that gives a line gives this one.
void Decoding::merge_single_line() {
    if (!recovery.usable || data_line_count(info.length) != 1 || !line_is_missing(info, 0) ||
        recovery.single_line_copies.empty() || single_line_copies.empty())
        return;
    uint8_t taken[LINE_DATA_BYTES];
    bool found = false;
    for (const std::string &a : single_line_copies) {
        for (const std::string &b : recovery.single_line_copies) {
            char merged[LINE_LENGTH + 2];
            if (!merge_renumbered_copies(a.c_str(), 0, b.c_str(), RECOVERY_FIRST_LINE, merged)) continue;
            uint8_t block[LINE_DATA_BYTES];
            decode_data_block(merged, block);
            bool padded = true;
            for (int k = info.length; k < LINE_DATA_BYTES; ++k) padded = padded && block[k] == 0;
            if (!padded || crc32_update(0, block, static_cast<size_t>(info.length)) != recovery.descriptor.file_crc)
                continue;
            if (found && memcmp(taken, block, LINE_DATA_BYTES) != 0) return;  // two answers: none
            memcpy(taken, block, LINE_DATA_BYTES);
            found = true;
        }
    }
    if (!found) return;
    if (image.block) {
        memcpy(image.line(0), taken, LINE_DATA_BYTES);
    } else {
        if (fseek(meta, 0, SEEK_SET) != 0) return;
        write_bytes(taken, static_cast<size_t>(info.length), meta);
        fseek(meta, 0, SEEK_END);
    }
    clear_line_missing(info, 0);
    missing--;
    message("1 line put together from two damaged copies.\n");
}

// Rebuilds what is missing from the recovery lines and verifies the whole
// file (the metafile holds every line read so far).
void Decoding::apply_recovery() {
    info.missing_count = static_cast<int32_t>(missing);
    if (info.timestamp == 0) info.timestamp = recovery.descriptor.timestamp;
    const RecoveryOutcome o = rebuild_from_recovery(meta, info, recovery, repaired.data(), unverified.data(),
                                                    image.block ? &image : nullptr);
    image = MetaImage();  // every line is in the file now
    missing = info.missing_count;
    // A file that fails the check is kept as a metafile, never restored.
    incomplete = missing > 0 || o.check_failed;
    if (o.rebuilt > 0)
        message("%ld line%s rebuilt from recovery lines.\n", static_cast<long>(o.rebuilt),
                o.rebuilt == 1 ? "" : "s");
    if (o.groups_refused > 0)
        message("\aThe recovery lines disagree with the lines received: %ld group%s not rebuilt.\n",
                static_cast<long>(o.groups_refused), o.groups_refused == 1 ? "" : "s");
    if (o.check_failed)
        message("\aThe whole-file check (CRC-32) of the recovery files fails: %ld line%s "
                "counted as missing.\n",
                missing, missing == 1 ? "" : "s");
    else if (o.checked)
        message("Whole-file check (CRC-32) passed.\n");
    fseek(meta, 0, SEEK_END);
}

// A part whose start line cannot be used, read from its start as the part
// its name says: its lines are placed but stay unverified, kept only when
// the whole file checks against the recovery files. For part 1 the file is
// first described from them. False when the part is to count as missing.
bool Decoding::read_part_on_trust() {
    if (!recovery.usable || !part) return false;
    if (!first_seen) {
        if (current != 1 || !first_part_from_recovery()) return false;
    }
    if (fseek(part, 0, SEEK_SET) != 0) return false;
    clearerr(part);
    part_lines.attach(part);
    line_held = false;
    lines_in_part = info.lines_per_part;
    if (current == parts) {
        const int rest = data_line_count(info.length) % info.lines_per_part;
        if (rest != 0) lines_in_part = rest;
    }
    last_index = lines_in_part - 1;
    part_on_trust = true;
    read_data_lines();
    part_on_trust = false;
    return true;
}

// A part whose start line cannot be used, known as this file's part by
// its stop line (part_known_by_stop_line): rewound, to be read as after a
// start line. False when it is to count as missing.
bool Decoding::part_known_by_stop_line() {
    if (!part || !meta || !first_seen) return false;
    int in_part = 0;
    if (!::part_known_by_stop_line(part, upper_base.c_str(), current, parts, info.timestamp, info.length,
                                   info.lines_per_part, &in_part))
        return false;
    part_lines.attach(part);
    line_held = false;
    lines_in_part = in_part;
    last_index = in_part - 1;
    return true;
}

// With sysop, a part file that cannot be opened counts as missing whole.
void Decoding::skip_missing_part() {
    const int64_t part_bytes = int64_t{info.lines_per_part} * LINE_DATA_BYTES;
    int lines = info.lines_per_part;
    int64_t bytes = part_bytes;
    if (current == parts) {
        const int64_t rest = info.length % part_bytes;
        if (rest != 0) {
            lines = static_cast<int>((rest + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES);
            bytes = rest;
        }
    }
    missing += lines;
    write_zeros(bytes);
    mark_missing(current, lines);
    incomplete = true;
}

// False for a line that is not taken as a data line.
bool Decoding::data_line() {
    // Lines that cannot be trusted (also text added on the way) are
    // dropped; the gap is filled when the next good line arrives.
    uint8_t block[LINE_DATA_BYTES];
    const bool single = recovery.usable && data_line_count(info.length) == 1 &&
                        single_line_copies.size() < MAX_SINGLE_LINE_COPIES;
    char received[LINE_BUFFER];
    if (single) memcpy(received, line, sizeof received);
    const LineVerdict verdict = not_intact ? accept_damaged_data_line(line, block) : accept_data_line(line, block);
    damage.count(verdict, line);
    if (verdict == LINE_REJECTED) {
        if (single) keep_single_line_copy(received);
        return false;
    }
    place_data_line(line, block, verdict);
    return true;
}

// A data line that was accepted, its bytes in block (which may be the
// output's next slot): placed at its number.
void Decoding::place_data_line(const char *text, const uint8_t *block, LineVerdict verdict) {
    int carried = 0;
    int number = 0;
    read_data_field(text, carried, number);
    if ((line_repaired(verdict) || part_on_trust) && recovery.usable && number > previous &&
        number <= last_index) {
        const int32_t g = (current - 1) * info.lines_per_part + number;
        std::vector<uint32_t> &map = part_on_trust ? unverified : repaired;
        map[static_cast<size_t>(g) >> 5] |= 1u << (g & 31);
    }
    if (number <= previous) return;  // repeated or out of order
    uint8_t held[LINE_DATA_BYTES];
    if (number > previous + 1 && at_out_slot(block)) {
        // Decoded where the missing lines before it go.
        memcpy(held, block, LINE_DATA_BYTES);
        block = held;
    }
    for (int l = previous + 1; l < number && l <= last_index; ++l) fill_missing_line(l);
    if (number <= last_index) {
        put_block(block, line_bytes(number));
        if (line_repaired(verdict)) rebuilt++;
        if (verdict == LINE_REPAIRED) repaired_lines.push_back(number);
        if (verdict == LINE_TRIMMED) trimmed_lines.push_back(number);
    }
    previous = number;
}

// A part too damaged for its repairs to be trusted: the lines they placed
// become missing again. Those of the parts that keep them are gathered for
// the same judgement over the whole run.
void Decoding::withdraw_repairs() {
    run_damage.add(damage);
    const int32_t first = (current - 1) * info.lines_per_part;
    std::vector<int32_t> lines;
    auto judge = [&](const std::vector<int> &placed, bool trusted, std::vector<int32_t> &kept) {
        for (int l : placed) (trusted ? kept : lines).push_back(first + l);
    };
    judge(repaired_lines, damage.repairs_trusted(), run_repaired);
    judge(trimmed_lines, damage.trims_trusted(), run_trimmed);
    if (!lines.empty()) withdraw_lines(lines, "'" + display_name() + "' is too damaged to trust its repaired lines");
}

// The lines count as missing again (zeros in the metafile), or with
// recovery files stay unverified for the whole-file check to decide.
void Decoding::withdraw_lines(const std::vector<int32_t> &lines, const std::string &what) {
    // Lines held in memory are there for recovery files: the rebuild
    // decides on them, and writes the file.
    if (recovery.usable || image.block) {
        for (int32_t g : lines) unverified[static_cast<size_t>(g) >> 5] |= 1u << (g & 31);
        message("\a%s: %d of them count only if the whole file checks.\n", what.c_str(),
                static_cast<int>(lines.size()));
        return;
    }
    flush_out();
    const long end = ftell(meta);
    const int32_t last_line = static_cast<int32_t>((int64_t{info.length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES) - 1;
    for (int32_t g : lines) {
        if (fseek(meta, static_cast<long>(int64_t{g} * LINE_DATA_BYTES), SEEK_SET) != 0) break;
        write_zeros(g == last_line ? last_line_bytes : LINE_DATA_BYTES);
        flush_out();
        set_line_missing(info, g);
        missing++;
        rebuilt--;
    }
    incomplete = true;
    if (end >= 0) fseek(meta, end, SEEK_SET);
    message("\a%s: %d of them counted as missing.\n", what.c_str(), static_cast<int>(lines.size()));
}

// Over the whole run: parts that each showed little damage may together
// show much.
void Decoding::withdraw_run_repairs() {
    std::vector<int32_t> lines;
    if (!run_damage.repairs_trusted_in_run()) lines.swap(run_repaired);
    if (!run_damage.trims_trusted()) lines.insert(lines.end(), run_trimmed.begin(), run_trimmed.end());
    if (lines.empty()) return;
    withdraw_lines(lines, "The parts of '" + std::string(info.long_name) +
                              "' are too damaged to trust their repaired lines");
    run_repaired.clear();
    run_trimmed.clear();
}

void Decoding::read_data_lines() {
    previous = -1;
    damage = DamageGauge();
    repaired_lines.clear();
    trimmed_lines.clear();
    LineReader::View view;
    for (;;) {
        not_intact = false;
        // Most lines are intact data lines, used where the reader holds
        // them and decoded where their bytes go.
        if (!line_held && part_lines.view_line(READ_MAX, &view)) {
            uint8_t *slot = out_slot();
            if (view.length == LINE_LENGTH && decode_intact_line(view.text, slot)) {
                place_data_line(view.text, slot, LINE_INTACT);
                continue;
            }
            LineReader::store_view(view, READ_MAX, line, sizeof line);
            not_intact = view.length == LINE_LENGTH;  // tested above
        } else if (!next_line()) {
            break;
        }
        // A line that is no data line may be the stop line with its first
        // characters damaged.
        const bool marked = line[0] == ' ' && memcmp(line, " stop_KV", 8) == 0;
        uint32_t matched_time = 0;  // the time a damaged stop line was matched with
        const bool stop = marked || (!data_line() && (is_stop_line(line) || stop_line_matches(line, &matched_time)));
        if (stop) {
            if (info.timestamp == 0 && strchr(line, '[') && line_usable(accept_stop_line(line)))
                info.timestamp = read_stop_time(line);
            if (info.timestamp == 0) {
                // Damaged in several places: the time it carries is known
                // by the line it makes.
                uint32_t time = matched_time;
                if (time != 0 || stop_time_from_damaged(line, upper_base.c_str(), current, parts, &time))
                    info.timestamp = time;
            }
            break;
        }
    }
    for (int l = previous + 1; l <= last_index; ++l) fill_missing_line(l);
    withdraw_repairs();
}

// Stores the index info block into the metafile being built and moves it
// to the metafile's own name, where a later run finds it. False (after a
// message) when that cannot be done; nothing is left behind then.
bool Decoding::store_metafile(FILE *stream) {
    write_index_info(stream, info, INDEX_STORE);
    bool stored = fflush(stream) == 0 && !ferror(stream) && !write_has_failed();
    if (fclose(stream) != 0) stored = false;
    if (!stored) report_write_failure();
    if (stored && !rename_file(temp_name.c_str(), meta_name.c_str())) {
        message(CANT_OPEN, meta_name.c_str());
        stored = false;
    }
    // Copies an earlier metafile of this name left belong to that one.
    const std::string copies = outdir + copies_file_name(lower_base);
    if (stored && is_regular_file(copies.c_str())) remove_file(copies.c_str());
    if (!stored) remove_file(temp_name.c_str());
    return stored;
}

// The metafile of a file restored without its long name or time was kept:
// its error report lists no line, and the sender's answer to it brings
// what was lost (part 1 again for the name, the correction file's header
// for the time).
void Decoding::ask_for_header() {
    const char *what = long_name_lost ? (info.timestamp == 0 ? "long name and time" : "long name") : "time";
    if (write_error_report(info, lower_base.c_str(), true) != RESULT_OK) return;
    message("\aThe file's %s did not arrive: '%s' keeps the file's lines and '%s.err' asks the sender for "
            "%s.\n",
            what, meta_name.c_str(), (outdir + lower_base).c_str(), long_name_lost && info.timestamp == 0 ? "them" : "it");
}

ResultCode Decoding::finish() {
    withdraw_run_repairs();
    info.missing_count = static_cast<int32_t>(missing);
    flush_out();
    if (fflush(meta) != 0 || ferror(meta) || write_has_failed()) {
        report_write_failure();
        return fail(RESULT_FAILED);
    }
    const bool size_ok = placed_bytes() == info.length;
    const char *series = parts == 1 ? "kav" : "p";
    // Also when the recovery files turned out to be of another file: the
    // unverified lines they let in go again.
    if (size_ok && recovery.usable) merge_single_line();
    if (size_ok && (recovery.usable || !unverified.empty())) apply_recovery();
    if (image.block) {
        if (size_ok) write_meta_image(meta, image, info.length);
        image = MetaImage();
    }
    if (size_ok) {
        if (fflush(meta) != 0 || ferror(meta) || write_has_failed()) {
            report_write_failure();
            return fail(RESULT_FAILED);
        }
    }
    // With recovery files -K deletes them too once the file is restored.
    const char *recovery_series = recovery.files_seen > 0 ? "q" : "";

    if (!incomplete && size_ok) {
        if (fclose(meta) != 0) {
            meta = nullptr;
            report_write_failure();
            return fail(RESULT_FAILED);
        }
        meta = nullptr;
        // Chosen again now that every part has been read: no part file may
        // be replaced by the restored file.
        output_name = restored_file_name(info.long_name, info.name, lower_base);
        const std::string output_path =
            output_name.empty() ? std::string() : outdir + output_name;
        bool placed = false;
        bool kept_for_header = false;
        if (output_name.empty()) {
            message("\a\n'%s': Can't use this name for the decoded file. Break.\n",
                    plain_file_name(info.long_name).c_str());
        } else {
            // An original that carries the metafile's own name is completed in place.
            if (output_path != meta_name) confirm_overwrite(output_path.c_str());
            // Every line arrived, but the long name or the time did not: the
            // file is restored now under what is known, and the metafile
            // stays (without missing lines) for a correction that brings them.
            kept_for_header = (long_name_lost || info.timestamp == 0) && output_path != meta_name;
            if (kept_for_header) {
                // An older file in the way goes as replace_file removes it, even a read-only one.
                if (!is_writable(output_path.c_str())) make_read_write(output_path.c_str());
                remove_file(output_path.c_str());
                placed = copy_file(output_path.c_str(), temp_name.c_str(), info.timestamp) == 0;
                if (placed) {
                    FILE *stream = fopen(temp_name.c_str(), "r+b");
                    kept_for_header = stream && store_metafile(stream);
                    if (!kept_for_header && !stream) remove_file(temp_name.c_str());
                }
            } else {
                placed = replace_file(output_path.c_str(), temp_name.c_str(), info.timestamp);
            }
        }
        if (!placed) {
            // The complete file stays as a metafile without missing lines,
            // which a later run completes.
            FILE *stream = fopen(temp_name.c_str(), "r+b");
            if (stream) store_metafile(stream);
            else remove_file(temp_name.c_str());
            return RESULT_FAILED;
        }
        if (run_settings.kill_obsolete)
            remove_obsolete_files(base, dir, {series, "cor", "c", "err", "e", recovery_series}, parts,
                                  0, {output_path});
        message("\nDecoding successful! '%s', %ld bytes.\n", output_path.c_str(),
                static_cast<long>(info.length));
        if (kept_for_header) ask_for_header();
        return RESULT_OK;
    }

    ResultCode report = RESULT_OK;
    if (size_ok) {
        FILE *stream = meta;
        meta = nullptr;
        if (!store_metafile(stream)) return fail(RESULT_FAILED);
        report = write_error_report(info, lower_base.c_str(), true);
    }

    message("\nDecoding of '%s' not successful.\n", output_name.c_str());
    message("\n%ld line%s corrupted, %ld line%s rebuilt.\n", missing, missing == 1 ? "" : "s",
            rebuilt, rebuilt == 1 ? "" : "s");
    if (info.missing_count > info.length / 620 && run_settings.sysop == 0)
        message("\nWARNING:\n========\nMore than 10%% of all lines are corrupted! Are you sure, "
                "your communications\nprogramm is set correctly to handle KAVRO files "
                "(character conversion ect..)?\nMaybe you didn't get parts of the files because "
                "of link failures?\nOf course, the cause may lie with the originating "
                "source...\n\n");
    if (!size_ok) {
        message("\nDecoded file has wrong length! Disk full?\nThis error should never have "
                "occured.....I hoped...\n");
        return fail(RESULT_FAILED);
    }
    // Without its report the metafile cannot be corrected from the sender:
    // keep the parts and say so.
    if (report != RESULT_OK) return report;
    if (run_settings.kill_obsolete) remove_obsolete_files(base, dir, {series}, parts, 0);
    return RESULT_INCOMPLETE;
}

}  // namespace

ResultCode decode_parts(const char *name) {
    if (!run_index_info) return RESULT_NO_MEMORY;
    Decoding d(*run_index_info);

    const PathParts given = split_path(name ? name : "");
    d.dir = dir_prefix(given);
    d.base = given.name;
    d.upper_base = to_upper(given.name);
    d.lower_base = to_lower(given.name);
    d.ext = given.ext.empty() ? std::string() : given.ext.substr(1);
    d.outdir = with_trailing_separator(run_settings.output_dir);
    d.meta_name = d.outdir + metafile_name(d.lower_base);
    d.temp_name = d.outdir + temporary_metafile_name(d.lower_base);

    if (!file_missing(d.meta_name.c_str())) return RESULT_METAFILE_EXISTS;

    memset(&d.info, 0, sizeof d.info);

    load_recovery_set(d.dir, d.base, &d.recovery);
    if (d.recovery.usable) {
        d.repaired.assign(MISSING_LINE_WORDS, 0);
        d.unverified.assign(MISSING_LINE_WORDS, 0);
    }

    std::string first_path;
    ResultCode result = d.choose_first_part(first_path);
    if (result != RESULT_OK) return result;
    // An empty path: part 1 is lost and the recovery files stand in for it.
    if (!first_path.empty() && !d.open_part(first_path)) {
        message(CANT_OPEN, first_path.c_str());
        return RESULT_CANT_OPEN;
    }
    message("\n-----------\nDecoding...\n-----------\n\n");

    bool first_part = true;
    if (first_path.empty()) {
        if (!d.first_part_from_recovery()) return d.fail(RESULT_CANT_OPEN);
        first_part = false;
    }
    while (d.current <= d.last) {
        if (d.current > MAX_PARTS) {
            // -SYSOP found no part with a usable start line at all.
            if (!d.first_seen) return d.fail(RESULT_BAD_HEADER);
            message("\a\nMore than 255 parts not allowed. Break.\n");
            return d.fail(RESULT_TOO_MANY_PARTS);
        }
        if (!first_part) {
            const std::string path = d.dir + d.display_name();
            std::string actual;
            if (resolve_name_case(path, actual)) d.open_part(actual);
            if (!d.part) {
                if (!run_settings.sysop && !d.recovery.usable) {
                    message("\a\n'%s': Not found. Break.\n\nYou must have all parts to be able to "
                            "decode!\n              ===\nGet the missing files and try again.\n",
                            path.c_str());
                    return d.fail(RESULT_CANT_OPEN);
                }
                if (!run_settings.sysop)
                    message("'%s': Not found. Its lines count as missing.\n", path.c_str());
                if (d.first_seen) d.skip_missing_part();
                if (write_has_failed()) return d.fail(RESULT_FAILED);
                d.current++;
                continue;
            }
        }
        first_part = false;
        result = d.read_start_line();
        if (result == RESULT_PART_UNUSABLE) {
            // -SYSOP: the part counts as missing. Before the first usable
            // start line nothing is known of the file yet: the parts before
            // it are all marked missing when it comes. With recovery files
            // its lines may still serve, unverified.
            const bool read = d.read_part_on_trust();
            if (write_has_failed()) return d.fail(RESULT_FAILED);
            if (read && read_failed_on(d.part)) {
                read_error(d.display_name().c_str());
                return d.fail(RESULT_CANT_OPEN);
            }
            if (read) {
                fclose(d.part);
                d.part = nullptr;
                d.current++;
                continue;
            }
            fclose(d.part);
            d.part = nullptr;
            if (d.first_seen) d.skip_missing_part();
            if (write_has_failed()) return d.fail(RESULT_FAILED);
            d.current++;
            continue;
        }
        if (result != RESULT_OK) return result;
        d.read_data_lines();
        if (read_failed_on(d.part)) {
            read_error(d.display_name().c_str());
            return d.fail(RESULT_CANT_OPEN);
        }
        fclose(d.part);
        d.part = nullptr;
        if (write_has_failed()) return d.fail(RESULT_FAILED);
        d.current++;
    }
    // -SYSOP passed over every part: none had a usable start line.
    if (!d.meta) return d.fail(RESULT_BAD_HEADER);
    return d.finish();
}
