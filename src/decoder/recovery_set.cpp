#include "decoder/recovery_set.h"

#include <cstring>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_shape.h"
#include "decoder/line_accept.h"
#include "decoder/line_merge.h"
#include "fileutil/file_ops.h"
#include "fileutil/platform.h"
#include "fileutil/path_split.h"
#include "fileutil/stream_io.h"
#include "runtime/run_state.h"

namespace {

constexpr int READ_MAX = 80;
constexpr int LINE_NUMBERS = MAX_LINES_PER_PART;  // 0..511

constexpr int MAX_COPY_CANDIDATES = 4;
constexpr int MERGE_MIN_CHARS = LINE_LENGTH - MAX_MERGE_EDITS;
constexpr int MERGE_MAX_CHARS = LINE_LENGTH + MAX_MERGE_EDITS;

// Refused lines that may be damaged copies of the descriptor lines: those
// before the first recovery line taken (lines 0 and 1 are sent first) and
// the last ones after the last recovery line taken (510 and 511 come last).
struct RefusedLine {
    char text[READ_MAX + 4];
    long seen;  // which line of the file it was
};
struct CopyCandidates {
    RefusedLine head[MAX_COPY_CANDIDATES];
    RefusedLine tail[MAX_COPY_CANDIDATES];
    int head_count = 0;
    int tail_count = 0;
    bool head_closed = false;
};

// The lines of one file by line number, before its descriptor is known.
struct FileLines {
    uint8_t payload[LINE_NUMBERS][LINE_DATA_BYTES];
    uint8_t state[LINE_NUMBERS];
    CopyCandidates refused;
};

void note_refused_line(CopyCandidates &c, const char *text, long seen) {
    int n = static_cast<int>(strnlen(text, READ_MAX + 2));
    if (n > 0 && text[n - 1] == '\n') n--;
    if (n < MERGE_MIN_CHARS || n > MERGE_MAX_CHARS) return;  // text or decoration, never a line copy
    const RefusedLine line = [&] {
        RefusedLine r{};
        memcpy(r.text, text, static_cast<size_t>(n));
        r.seen = seen;
        return r;
    }();
    if (!c.head_closed && c.head_count < MAX_COPY_CANDIDATES) c.head[c.head_count++] = line;
    if (c.tail_count == MAX_COPY_CANDIDATES) {
        memmove(&c.tail[0], &c.tail[1], sizeof c.tail[0] * (MAX_COPY_CANDIDATES - 1));
        c.tail_count--;
    }
    c.tail[c.tail_count++] = line;
}

// A descriptor line's payload, and whether it was put together from two
// damaged copies.
struct DescriptorCopy {
    const uint8_t *payload;
    bool merged;
};
constexpr int MAX_DESCRIPTOR_COPIES = 2 + MAX_COPY_CANDIDATES * MAX_COPY_CANDIDATES;

// The copies of descriptor line `number` (0: A, 1: B): those taken at
// number and number + 510, else the lines put together from a refused line
// near the start and one near the end of the file.
int descriptor_copies(const FileLines &lines, int number, uint8_t merged[][LINE_DATA_BYTES],
                      DescriptorCopy *copies) {
    int count = 0;
    for (int at : {number, RECOVERY_COPY_LINE + number})
        if (lines.state[at] != SYMBOL_ABSENT) copies[count++] = DescriptorCopy{lines.payload[at], false};
    if (count > 0) return count;
    const CopyCandidates &c = lines.refused;
    for (int h = 0; h < c.head_count; ++h) {
        for (int t = 0; t < c.tail_count; ++t) {
            if (c.head[h].seen >= c.tail[t].seen) continue;
            char line[LINE_LENGTH + 2];
            if (!merge_renumbered_copies(c.head[h].text, number, c.tail[t].text, RECOVERY_COPY_LINE + number,
                                         line))
                continue;
            decode_data_block(line, merged[count]);
            copies[count] = DescriptorCopy{merged[count], true};
            count++;
        }
    }
    return count;
}

// Where neither copy of A or of B could be taken together with a B that
// verifies: the descriptor from every pairing of A and B copies with one
// put together from damaged copies, taken only when the descriptor check
// verifies it and every such pairing that verifies gives the same.
bool merged_descriptor(const FileLines &lines, RecoveryDescriptor *d, int *file) {
    uint8_t merged_a[MAX_DESCRIPTOR_COPIES][LINE_DATA_BYTES];
    uint8_t merged_b[MAX_DESCRIPTOR_COPIES][LINE_DATA_BYTES];
    DescriptorCopy a[MAX_DESCRIPTOR_COPIES];
    DescriptorCopy b[MAX_DESCRIPTOR_COPIES];
    const int a_count = descriptor_copies(lines, 0, merged_a, a);
    const int b_count = descriptor_copies(lines, 1, merged_b, b);
    RecoveryDescriptor taken{};
    int taken_file = 0;
    bool found = false;
    for (int i = 0; i < a_count; ++i) {
        for (int j = 0; j < b_count; ++j) {
            if (!a[i].merged && !b[j].merged) continue;
            RecoveryDescriptor r{};
            int f = 0;
            if (!read_descriptor_a(a[i].payload, &r, &f) || !read_descriptor_b(a[i].payload, b[j].payload, &r))
                continue;
            if (found && (f != taken_file || !same_recovery_set(r, taken) || strcmp(r.long_name, taken.long_name) != 0))
                return false;
            taken = r;
            taken_file = f;
            found = true;
        }
    }
    if (!found) return false;
    *d = taken;
    *file = taken_file;
    return true;
}

// A descriptor line A at `a` that can be read, and its B from either copy:
// both copies of A carry the same bytes, so the descriptor check verifies
// B from the other place as well as from its own.
bool take_descriptor(const FileLines &lines, int a, RecoveryDescriptor *d, int *file,
                     bool *long_name_known) {
    if (lines.state[a] == SYMBOL_ABSENT || !read_descriptor_a(lines.payload[a], d, file)) return false;
    const int own_b = a + 1;
    const int other_b = a == 0 ? RECOVERY_COPY_LINE + 1 : 1;
    *long_name_known = false;
    for (int b : {own_b, other_b})
        if (!*long_name_known && lines.state[b] != SYMBOL_ABSENT)
            *long_name_known = read_descriptor_b(lines.payload[a], lines.payload[b], d);
    return true;
}

void clear_set(RecoverySet *set) {
    const int seen = set->files_seen;
    *set = RecoverySet{};
    set->files_seen = seen;
}

}  // namespace

bool read_recovery_file(FILE *stream, const std::string &display_name, RecoverySet *set) {
    std::vector<FileLines> storage(1);
    FileLines &lines = storage[0];
    memset(lines.state, SYMBOL_ABSENT, sizeof lines.state);
    LineReader reader(stream);
    char line[READ_MAX + 4];
    char received[READ_MAX + 4];
    LineReader::View view;
    for (long seen = 0;; ++seen) {
        // Nearly every line is intact: taken where the reader holds it.
        if (reader.view_line(READ_MAX, &view)) {
            uint8_t block[LINE_DATA_BYTES];
            if (view.length == LINE_LENGTH && decode_intact_line(view.text, block)) {
                int carried = 0;
                int number = 0;
                read_data_field(view.text, carried, number);
                if (number < 0 || number >= LINE_NUMBERS) continue;
                if (number >= RECOVERY_FIRST_LINE && number < RECOVERY_COPY_LINE) {
                    lines.refused.head_closed = true;
                    lines.refused.tail_count = 0;
                }
                if (lines.state[number] == SYMBOL_INTACT) continue;
                memcpy(lines.payload[number], block, LINE_DATA_BYTES);
                lines.state[number] = SYMBOL_INTACT;
                continue;
            }
            LineReader::store_view(view, READ_MAX, line, sizeof line);
        } else if (!reader.read_line_cleared(line, READ_MAX, sizeof line)) {
            break;
        }
        memcpy(received, line, sizeof received);
        // Repaired lines serve only where intact ones do not suffice, and
        // what they rebuild stands only when the whole file checks.
        const LineVerdict verdict = accept_data_line(line);
        if (verdict == LINE_REJECTED) {
            note_refused_line(lines.refused, received, seen);
            continue;
        }
        int carried = 0;
        int number = 0;
        read_data_field(line, carried, number);
        if (number < 0 || number >= LINE_NUMBERS) continue;
        if (number >= RECOVERY_FIRST_LINE && number < RECOVERY_COPY_LINE) {
            lines.refused.head_closed = true;
            lines.refused.tail_count = 0;
        }
        // The first copy of a line number counts, unless an intact one follows a repaired one.
        const uint8_t state = verdict == LINE_INTACT ? SYMBOL_INTACT : SYMBOL_REPAIRED;
        if (lines.state[number] == SYMBOL_INTACT ||
            (lines.state[number] == SYMBOL_REPAIRED && state == SYMBOL_REPAIRED))
            continue;
        decode_data_block(line, lines.payload[number]);
        lines.state[number] = state;
    }

    RecoveryDescriptor d{};
    int file = 0;
    bool long_name_known = false;
    bool found = take_descriptor(lines, 0, &d, &file, &long_name_known);
    if (!long_name_known) {
        // The other copy of A, where B verifies with it or the first is unreadable.
        RecoveryDescriptor other{};
        int other_file = 0;
        bool other_known = false;
        if (take_descriptor(lines, RECOVERY_COPY_LINE, &other, &other_file, &other_known) &&
            (!found || other_known)) {
            d = other;
            file = other_file;
            long_name_known = other_known;
            found = true;
        }
    }
    if (!long_name_known && merged_descriptor(lines, &d, &file)) {
        found = true;
        long_name_known = true;
    }
    if (!found) {
        message("\a'%s': no readable recovery header. Passed over.\n", display_name.c_str());
        return false;
    }
    if (set->usable && !same_recovery_set(set->descriptor, d)) {
        message("\a'%s': recovery file of another file or of another encoding. Passed over.\n",
                display_name.c_str());
        return false;
    }
    if (!set->usable) {
        set->usable = true;
        set->descriptor = d;
        set->symbols.assign(static_cast<size_t>(d.recovery_count) * LINE_DATA_BYTES, 0);
        set->state.assign(static_cast<size_t>(d.recovery_count), SYMBOL_ABSENT);
    }
    if (long_name_known && !set->long_name_known) {
        memcpy(set->descriptor.long_name, d.long_name, sizeof d.long_name);
        set->long_name_known = true;
    }
    const int32_t count = recovery_lines_in_file(d, file);
    const int32_t first = (file - 1) * d.lines_per_file;
    for (int32_t n = 0; n < count; ++n) {
        const uint8_t state = lines.state[RECOVERY_FIRST_LINE + n];
        const size_t j = static_cast<size_t>(first + n);
        if (state == SYMBOL_ABSENT || set->state[j] == SYMBOL_INTACT ||
            (set->state[j] == SYMBOL_REPAIRED && state == SYMBOL_REPAIRED))
            continue;
        if (set->state[j] == SYMBOL_ABSENT) set->received++;
        memcpy(&set->symbols[j * LINE_DATA_BYTES], lines.payload[RECOVERY_FIRST_LINE + n], LINE_DATA_BYTES);
        set->state[j] = state;
    }
    // Its one recovery line is sent right after the descriptor lines.
    if (data_line_count(d.length) == 1 && file == 1 && !set->state.empty() && set->state[0] == SYMBOL_ABSENT) {
        const CopyCandidates &c = lines.refused;
        for (int h = 0; h < c.head_count && set->single_line_copies.size() < MAX_COPY_CANDIDATES; ++h)
            set->single_line_copies.push_back(c.head[h].text);
    }
    return true;
}

void load_recovery_set(const std::string &dir, const std::string &base, RecoverySet *set) {
    *set = RecoverySet{};
    // One look at the directory instead of one a number: names in any case.
    const std::vector<std::string> names = list_files(dir, base + ".q??");
    for (int f = 1; f <= MAX_RECOVERY_FILES && !names.empty(); ++f) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ".q%02x", f);
        const std::string wanted = base + suffix;
        std::string path;
        for (const std::string &name : names) {
            if (!equals_ignore_case(name, wanted)) continue;
            path = dir + name;
            if (name == wanted) break;  // the exact name first
        }
        if (path.empty()) continue;
        FILE *stream = open_input_file(path.c_str());
        if (!stream) {
            message("\a'%s': Can't open. Passed over.\n", path.c_str());
            continue;
        }
        set->files_seen++;
        if (read_recovery_file(stream, path, set)) set->paths.push_back(path);
        fclose(stream);
    }
    if (set->files_seen > 0 && set->usable)
        message("Recovery files: %ld of %ld recovery lines read.\n", static_cast<long>(set->received),
                static_cast<long>(set->descriptor.recovery_count));
}

bool recovery_set_describes(const RecoverySet &set, const char *short_name, int32_t length,
                            int32_t lines_per_part) {
    const RecoveryDescriptor &d = set.descriptor;
    return set.usable && equals_ignore_case(d.short_name, short_name) && d.length == length &&
           d.lines_per_part == lines_per_part;
}

bool recovery_set_matches(RecoverySet *set, const char *short_name, int32_t length,
                          int32_t lines_per_part) {
    if (!set->usable) return false;
    if (recovery_set_describes(*set, short_name, length, lines_per_part)) return true;
    message("\aThe recovery files are of another file than '%s'. Passed over.\n", short_name);
    clear_set(set);
    return false;
}
