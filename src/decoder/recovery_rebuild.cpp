#include "decoder/recovery_rebuild.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/crc32.h"
#include "codec/line_format.h"
#include "erasure/rebuild_group.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"

namespace {

constexpr int32_t CACHE_LINES = 4096;
constexpr int32_t CHUNK_LINES = 1024;
// The whole file is held when it and the recovery lines together stay
// below this (8 MB files with up to about 15 % recovery lines).
constexpr size_t WHOLE_FILE_BUDGET = 9u << 20;
// A group whose survivors disagree with its spare recovery rows holds a
// survivor that is not what was sent, most likely a line taken after a
// wrong repair: the repaired survivors are erased a batch at a time, with
// this many spare rows kept as checks (any wrong survivors up to that
// number outside the batch show), in at most so many rebuilds.
constexpr int32_t CHECK_ROWS_KEPT = 8;
constexpr int32_t MAX_BATCH_REBUILDS = 48;

// Whether a file of `lines` lines and the set's recovery lines may be held whole.
bool fits_whole(int32_t lines, const RecoverySet &set) {
    return size_t{static_cast<uint32_t>(lines)} * LINE_DATA_BYTES + set.symbols.size() <= WHOLE_FILE_BUDGET;
}

bool bit(const uint32_t *map, int32_t g) { return map && ((map[g >> 5] >> (g & 31)) & 1u); }

// The metafile's lines, held a block at a time: read in ascending order,
// written into the block and back to the file a chunk at a time. When the
// memory allows, the block is the whole file, read once for every group
// and held group after group (line g at (g % G) * column + g / G), so that
// a group's rebuild reads its lines in order. Never touches bytes at or
// after `length`.
struct MetaLines {
    FILE *stream;
    int32_t length;
    int32_t lines;
    int32_t block_lines = CACHE_LINES;
    int32_t first = 0;
    int32_t count = 0;
    int32_t groups = 1;   // G of the whole-file order
    int32_t column = 0;   // lines a group takes in it: ceil(lines / G)
    uint8_t *block = nullptr;  // owned, or the decoder's image
    std::unique_ptr<uint8_t[]> owned;
    size_t block_size = 0;
    std::vector<uint8_t> dirty;    // per chunk of CHUNK_LINES lines of the file
    std::vector<uint8_t> staging;  // a chunk in file order, on its way to or from the file
    // Where the last chunk written ended, while nothing else moved the
    // stream since (-1 otherwise): the next chunk then follows without a
    // seek, which would flush the stream's buffer at every chunk.
    int64_t written_to = -1;

    bool whole() const { return block_lines >= lines; }
    bool holds(int32_t g) const { return g >= first && g < first + count; }
    int64_t end_of(int32_t line) const {
        const int64_t end = int64_t{line} * LINE_DATA_BYTES;
        return end > length ? length : end;
    }
    uint8_t *line_at(int32_t g) {
        const int32_t slot = whole() ? (g % groups) * column + g / groups : g - first;
        return block + static_cast<size_t>(slot) * LINE_DATA_BYTES;
    }
    // Makes room for `slots` lines; false when the memory cannot be had.
    bool reserve(int32_t slots) {
        const size_t size = static_cast<size_t>(slots) * LINE_DATA_BYTES;
        if (block && block_size >= size) return true;
        // Each line is read (or padded) before it is used: no zeroing.
        owned.reset(new (std::nothrow) uint8_t[size]);
        block = owned.get();
        block_size = block ? size : 0;
        return block != nullptr;
    }
    bool load(int32_t g) {
        forget();
        if (whole() && !reserve(groups * column)) {
            // Too little memory for the whole file: a block at a time.
            block_lines = CACHE_LINES;
            groups = 1;
            column = lines;
        }
        if (!reserve(whole() ? groups * column : block_lines)) return false;
        first = whole() ? 0 : g;
        count = lines - first < block_lines ? lines - first : block_lines;
        dirty.assign(static_cast<size_t>(count / CHUNK_LINES + 1), 0);
        written_to = -1;
        if (fseek(stream, static_cast<long>(end_of(first)), SEEK_SET) != 0) {
            count = 0;
            return false;
        }
        staging.resize(static_cast<size_t>(CHUNK_LINES) * LINE_DATA_BYTES);
        for (int32_t from = first; from < first + count; from += CHUNK_LINES) {
            const int32_t to = from + CHUNK_LINES < first + count ? from + CHUNK_LINES : first + count;
            const size_t bytes = static_cast<size_t>(end_of(to) - end_of(from));
            // Past the file's end the last line reads as its zero padding.
            memset(staging.data() + bytes, 0, static_cast<size_t>(to - from) * LINE_DATA_BYTES - bytes);
            if (fread(staging.data(), 1, bytes, stream) != bytes) {
                count = 0;
                return false;
            }
            const uint8_t *line = staging.data();
            for (int32_t h = from; h < to; ++h, line += LINE_DATA_BYTES)
                memcpy(line_at(h), line, LINE_DATA_BYTES);
        }
        return true;
    }
    bool read(int32_t g, uint8_t *out) {
        const uint8_t *line = at(g);
        if (!line) return false;
        memcpy(out, line, LINE_DATA_BYTES);
        return true;
    }
    // The line in place (valid until the next load), or null.
    const uint8_t *at(int32_t g) {
        if (!holds(g) && !load(g)) return nullptr;
        return line_at(g);
    }
    int line_bytes(int32_t g) const {
        const int64_t rest = length - int64_t{g} * LINE_DATA_BYTES;
        return rest < LINE_DATA_BYTES ? static_cast<int>(rest) : LINE_DATA_BYTES;
    }
    void write(int32_t g, const uint8_t *bytes) {
        if (!holds(g) && !load(g)) {
            // A block that cannot be read: the line goes straight to the file.
            written_to = -1;
            fseek(stream, static_cast<long>(int64_t{g} * LINE_DATA_BYTES), SEEK_SET);
            write_bytes(bytes, static_cast<size_t>(line_bytes(g)), stream);
            return;
        }
        memcpy(line_at(g), bytes, static_cast<size_t>(line_bytes(g)));
        dirty[static_cast<size_t>((g - first) / CHUNK_LINES)] = 1;
    }
    // The chunk of lines from..to-1 in file order in `staging`; returns
    // its byte count in the file.
    size_t gather(int32_t from, int32_t to) {
        staging.resize(static_cast<size_t>(CHUNK_LINES) * LINE_DATA_BYTES);
        if (whole() && from < to) {
            // Group after group: the lines in file order step through the groups.
            int32_t group = from % groups, index = from / groups;
            for (int32_t h = from; h < to; ++h) {
                memcpy(&staging[static_cast<size_t>(h - from) * LINE_DATA_BYTES],
                       block + (static_cast<size_t>(group) * column + index) * LINE_DATA_BYTES, LINE_DATA_BYTES);
                if (++group == groups) {
                    group = 0;
                    ++index;
                }
            }
        } else {
            for (int32_t h = from; h < to; ++h)
                memcpy(&staging[static_cast<size_t>(h - from) * LINE_DATA_BYTES], line_at(h), LINE_DATA_BYTES);
        }
        return static_cast<size_t>(end_of(to) - end_of(from));
    }
    // Writes chunk c back when it changed; with crc, adds its bytes to *crc.
    void settle_chunk(size_t c, uint32_t *crc) {
        if (!dirty[c] && !crc) return;
        const int32_t from = first + static_cast<int32_t>(c) * CHUNK_LINES;
        const int32_t to = from + CHUNK_LINES < first + count ? from + CHUNK_LINES : first + count;
        const size_t bytes = gather(from, to);
        if (crc) *crc = crc32_update(*crc, staging.data(), bytes);
        if (!dirty[c]) return;
        if (written_to != end_of(from)) fseek(stream, static_cast<long>(end_of(from)), SEEK_SET);
        write_bytes(staging.data(), bytes, stream);
        written_to = end_of(from) + static_cast<int64_t>(bytes);
        dirty[c] = 0;
    }
    // Writes the changed chunks back.
    void flush() {
        for (size_t c = 0; count > 0 && c < dirty.size(); ++c) settle_chunk(c, nullptr);
    }
    // Between groups: a block of the file goes (written back); the whole
    // file stays.
    void settle() {
        if (!whole()) forget();
    }
    // Written back; a block of the file goes, the whole file (then equal
    // to what is on disk) stays.
    void forget() {
        flush();
        if (!whole()) count = 0;
    }
    // Takes the decoder's image as the whole file, every chunk still to be
    // written. The last line's bytes past the file's end read as zeros.
    void attach(MetaImage &image) {
        block = image.block.get();
        block_size = static_cast<size_t>(image.groups) * static_cast<size_t>(image.column) * LINE_DATA_BYTES;
        block_lines = lines;
        groups = image.groups;
        column = image.column;
        first = 0;
        count = lines;
        dirty.assign(static_cast<size_t>(count / CHUNK_LINES + 1), 1);
        const int used = line_bytes(lines - 1);
        memset(line_at(lines - 1) + used, 0, static_cast<size_t>(LINE_DATA_BYTES - used));
    }
    // CRC-32 of the file's bytes: from the block when it is the whole file
    // (changed chunks are written back on the way).
    bool crc(uint32_t *value) {
        if (whole() && (count == lines || load(0)) && whole()) {
            uint32_t c = 0;
            for (size_t k = 0; k < dirty.size(); ++k) settle_chunk(k, &c);
            *value = c;
            return true;
        }
        forget();
        fflush(stream);
        written_to = -1;
        return stream_crc32(stream, length, value);
    }
};

struct GroupSource {
    const RecoveryLayout *layout;
    int32_t group;
    MetaLines *meta;
    const RecoverySet *set;
};

bool read_data(void *context, int32_t index, uint8_t *symbol) {
    const GroupSource &s = *static_cast<GroupSource *>(context);
    return s.meta->read(data_line_of(*s.layout, s.group, index), symbol);
}

const uint8_t *data_at(void *context, int32_t index) {
    const GroupSource &s = *static_cast<GroupSource *>(context);
    return s.meta->at(data_line_of(*s.layout, s.group, index));
}

// A run of the group's lines in place: the whole file held group after
// group keeps each group's lines one after the other.
const uint8_t *data_run(void *context, int32_t first, int32_t count) {
    const GroupSource &s = *static_cast<GroupSource *>(context);
    MetaLines &meta = *s.meta;
    if (!meta.whole() || meta.count != meta.lines || meta.groups != s.layout->group_count || first < 0 ||
        count < 1 || first + count > group_data_count(*s.layout, s.group))
        return nullptr;
    return meta.line_at(data_line_of(*s.layout, s.group, first));
}

bool read_recovery(void *context, int32_t row, uint8_t *symbol) {
    const GroupSource &s = *static_cast<GroupSource *>(context);
    const int32_t j = recovery_index_of(*s.layout, s.group, row);
    if (j < 0 || j >= s.set->descriptor.recovery_count || s.set->state[j] == SYMBOL_ABSENT) return false;
    memcpy(symbol, &s.set->symbols[static_cast<size_t>(j) * LINE_DATA_BYTES], LINE_DATA_BYTES);
    return true;
}

enum GroupOutcome { GROUP_UNTOUCHED, GROUP_REBUILT, GROUP_SHORT, GROUP_REFUSED };

struct Rebuilder {
    FILE *stream;
    IndexInfo &info;
    const RecoverySet &set;
    const uint32_t *repaired;
    const uint32_t *suspect;  // lines a wrong repair may have given: repaired or unverified
    RecoveryLayout layout{};
    MetaLines meta;
    RebuildWorkspace workspace;
    std::vector<int32_t> lost_data, lost_rows;
    std::vector<uint8_t> rebuilt;
    std::vector<uint32_t> lax_lines;  // lines written by a rebuild that used repaired lines
    std::vector<uint8_t> erased_data, erased_rows;  // a batch of suspect survivors, erased

    // Rebuilds group q with `lost` lines treated as lost: those missing in
    // `erased`, and with strict also the repaired lines and recovery lines.
    GroupOutcome rebuild(int32_t q, const uint32_t *erased, bool strict) {
        const int32_t data_count = group_data_count(layout, q);
        const int32_t row_count = group_recovery_count(layout, q);
        lost_data.clear();
        lost_rows.clear();
        const bool batch = !erased_data.empty();
        for (int32_t i = 0; i < data_count; ++i) {
            const int32_t g = data_line_of(layout, q, i);
            if (bit(erased, g) || (strict && bit(repaired, g)) || (batch && erased_data[i]))
                lost_data.push_back(i);
        }
        if (lost_data.empty()) return GROUP_UNTOUCHED;
        for (int32_t r = 0; r < row_count; ++r) {
            const uint8_t state = set.state[recovery_index_of(layout, q, r)];
            if (state == SYMBOL_ABSENT || (strict && state == SYMBOL_REPAIRED) || (batch && erased_rows[r]))
                lost_rows.push_back(r);
        }
        if (static_cast<int32_t>(lost_data.size() + lost_rows.size()) > row_count) return GROUP_SHORT;
        rebuilt.resize(lost_data.size() * LINE_DATA_BYTES);
        GroupSource source{&layout, q, &meta, &set};
        const RebuildResult result =
            rebuild_group(layout, q, lost_data.data(), static_cast<int32_t>(lost_data.size()),
                          lost_rows.data(), static_cast<int32_t>(lost_rows.size()),
                          GroupSymbolSource{read_data, read_recovery, &source, data_at, data_run}, &workspace,
                          rebuilt.data());
        if (result == RebuildResult::too_many_lost) return GROUP_SHORT;
        if (result != RebuildResult::rebuilt) return GROUP_REFUSED;
        // The last line was padded with zeros: a rebuild that says otherwise is wrong.
        for (size_t k = 0; k < lost_data.size(); ++k) {
            const int32_t g = data_line_of(layout, q, lost_data[k]);
            const int used = meta.line_bytes(g);
            for (int b = used; b < LINE_DATA_BYTES; ++b)
                if (rebuilt[k * LINE_DATA_BYTES + b] != 0) return GROUP_REFUSED;
        }
        for (size_t k = 0; k < lost_data.size(); ++k) {
            const int32_t g = data_line_of(layout, q, lost_data[k]);
            if (batch && !bit(erased, g)) {
                // A survivor of the batch: only one that was wrong changes.
                uint8_t held[LINE_DATA_BYTES];
                if (meta.read(g, held) && memcmp(held, &rebuilt[k * LINE_DATA_BYTES], LINE_DATA_BYTES) == 0)
                    continue;
            }
            meta.write(g, &rebuilt[k * LINE_DATA_BYTES]);
            if (!strict) lax_lines[static_cast<size_t>(g) >> 5] |= 1u << (g & 31);
            else lax_lines[static_cast<size_t>(g) >> 5] &= ~(1u << (g & 31));
            if (line_is_missing(info, g)) {
                clear_line_missing(info, g);
                info.missing_count--;
            }
        }
        meta.settle();
        return GROUP_REBUILT;
    }

    // Group q, refused with every line taken: rebuilt with one batch of
    // its suspect survivors erased after another, the first rebuild that
    // the kept spare rows confirm standing (only a survivor that was wrong
    // changes). A rebuild so is lax: it stands only if the whole file checks.
    GroupOutcome rebuild_around_wrong_survivor(int32_t q, const uint32_t *erased) {
        const int32_t data_count = group_data_count(layout, q);
        const int32_t row_count = group_recovery_count(layout, q);
        std::vector<int32_t> data_suspects, row_suspects;
        int32_t lost = 0;
        for (int32_t i = 0; i < data_count; ++i) {
            const int32_t g = data_line_of(layout, q, i);
            if (bit(erased, g)) lost++;
            else if (bit(suspect, g)) data_suspects.push_back(i);
        }
        for (int32_t r = 0; r < row_count; ++r) {
            const uint8_t state = set.state[recovery_index_of(layout, q, r)];
            if (state == SYMBOL_ABSENT) lost++;
            else if (state == SYMBOL_REPAIRED) row_suspects.push_back(r);
        }
        const int32_t batch_size = row_count - lost - CHECK_ROWS_KEPT;
        const int64_t suspects = static_cast<int64_t>(data_suspects.size() + row_suspects.size());
        if (batch_size < 1 || suspects == 0 || (suspects + batch_size - 1) / batch_size > MAX_BATCH_REBUILDS)
            return GROUP_REFUSED;
        GroupOutcome outcome = GROUP_REFUSED;
        for (int64_t from = 0; from < suspects && outcome != GROUP_REBUILT; from += batch_size) {
            erased_data.assign(static_cast<size_t>(data_count), 0);
            erased_rows.assign(static_cast<size_t>(row_count), 0);
            for (int64_t k = from; k < from + batch_size && k < suspects; ++k) {
                if (k < static_cast<int64_t>(data_suspects.size())) erased_data[data_suspects[k]] = 1;
                else erased_rows[row_suspects[k - data_suspects.size()]] = 1;
            }
            outcome = rebuild(q, erased, false);
        }
        erased_data.clear();
        erased_rows.clear();
        return outcome == GROUP_REBUILT ? GROUP_REBUILT : GROUP_REFUSED;
    }

    void withdraw_suspects(int32_t q, const uint32_t *erased) {
        static const uint8_t zeros[LINE_DATA_BYTES] = {};
        const int32_t data_count = group_data_count(layout, q);
        for (int32_t i = 0; i < data_count; ++i) {
            const int32_t g = data_line_of(layout, q, i);
            if (bit(erased, g) || !bit(suspect, g) || line_is_missing(info, g)) continue;
            meta.write(g, zeros);
            set_line_missing(info, g);
            info.missing_count++;
        }
        meta.settle();
    }

    bool group_has(int32_t q, const uint32_t *map) const {
        if (!map) return false;
        const int32_t data_count = group_data_count(layout, q);
        for (int32_t i = 0; i < data_count; ++i)
            if (bit(map, data_line_of(layout, q, i))) return true;
        return false;
    }

    bool file_matches() {
        uint32_t crc = 0;
        return meta.crc(&crc) && crc == set.descriptor.file_crc;
    }
};

}  // namespace

bool stream_crc32(FILE *stream, int32_t length, uint32_t *crc) {
    if (fseek(stream, 0, SEEK_SET) != 0) return false;
    std::vector<uint8_t> block(65536);
    uint32_t c = 0;
    int64_t left = length;
    while (left > 0) {
        const size_t n = left < static_cast<int64_t>(block.size()) ? static_cast<size_t>(left) : block.size();
        if (fread(block.data(), 1, n, stream) != n) return false;
        c = crc32_update(c, block.data(), n);
        left -= static_cast<int64_t>(n);
    }
    *crc = c;
    return true;
}

namespace {

bool any_bit(const uint32_t *map) {
    if (!map) return false;
    for (int w = 0; w < MISSING_LINE_WORDS; ++w)
        if (map[w]) return true;
    return false;
}

void mark_missing_and_zero(Rebuilder &r, int32_t lines, const uint32_t *a, const uint32_t *b) {
    static const uint8_t zeros[LINE_DATA_BYTES] = {};
    for (int32_t g = 0; g < lines; ++g) {
        if (!bit(a, g) && !bit(b, g)) continue;
        r.meta.write(g, zeros);
        if (!line_is_missing(r.info, g)) {
            set_line_missing(r.info, g);
            r.info.missing_count++;
        }
    }
    r.meta.forget();
    fflush(r.stream);
}

// One pass over the groups with missing lines; with strict, intact lines
// alone first. Then, when nothing is missing, the whole-file check, a
// retry from intact lines alone, and (with withdraw) the withdrawal of
// everything taken on trust when it still fails.
RecoveryOutcome rebuild_pass(Rebuilder &r, int32_t lines, const uint32_t *was_missing, bool strict,
                             bool withdraw) {
    RecoveryOutcome outcome;
    std::vector<bool> lax(static_cast<size_t>(r.layout.group_count), !strict);
    r.lax_lines.assign(MISSING_LINE_WORDS, 0);
    for (int32_t q = 0; q < r.layout.group_count; ++q) {
        if (!r.group_has(q, was_missing)) continue;
        GroupOutcome g = strict ? r.rebuild(q, was_missing, true) : GROUP_SHORT;
        if (g == GROUP_SHORT && (r.repaired || !strict)) {
            g = r.rebuild(q, was_missing, false);
            if (g == GROUP_REFUSED) g = r.rebuild_around_wrong_survivor(q, was_missing);
            lax[static_cast<size_t>(q)] = g == GROUP_REBUILT;
        }
        if (g == GROUP_SHORT) outcome.groups_short++;
        if (g == GROUP_REFUSED) {
            outcome.groups_refused++;
            // Some survivor of the group is not what was sent: its lines
            // taken on trust (repaired, unverified) are missing again.
            if (withdraw) r.withdraw_suspects(q, was_missing);
        }
    }
    if (r.info.missing_count == 0) {
        outcome.checked = true;
        bool matches = r.file_matches();
        if (!matches && strict && r.repaired) {
            // A repaired line may be wrong: rebuild its group from intact lines alone.
            bool retried = false, all_rebuilt = true;
            for (int32_t q = 0; q < r.layout.group_count; ++q) {
                if (!lax[static_cast<size_t>(q)] && !r.group_has(q, r.repaired)) continue;
                retried = true;
                if (r.rebuild(q, was_missing, true) != GROUP_REBUILT) all_rebuilt = false;
            }
            matches = retried && all_rebuilt && r.file_matches();
        }
        if (!matches) {
            // Nothing taken on trust stays: every line that was missing or
            // repaired is missing again.
            if (withdraw) mark_missing_and_zero(r, lines, was_missing, r.repaired);
            r.meta.forget();
            outcome.check_failed = true;
            return outcome;
        }
    }
    // Still incomplete: what repaired lines helped to rebuild cannot be
    // vouched for and is missing again.
    if (!outcome.checked && any_bit(r.lax_lines.data())) mark_missing_and_zero(r, lines, r.lax_lines.data(), nullptr);
    r.meta.forget();
    fflush(r.stream);
    for (int32_t g = 0; g < lines; ++g)
        if (bit(was_missing, g) && !line_is_missing(r.info, g)) outcome.rebuilt++;
    return outcome;
}

}  // namespace

bool make_meta_image(int32_t length, const RecoverySet &set, MetaImage *image) {
    *image = MetaImage();
    const int32_t lines = data_line_count(length);
    RecoveryLayout layout{};
    if (!set.usable || set.descriptor.length != length || lines < 1 || lines > MAX_GLOBAL_LINES ||
        !make_recovery_layout(lines, set.descriptor.recovery_count, &layout) || !fits_whole(lines, set))
        return false;
    const int32_t column = (lines + layout.group_count - 1) / layout.group_count;
    image->block.reset(new (std::nothrow)
                           uint8_t[static_cast<size_t>(layout.group_count) * column * LINE_DATA_BYTES]);
    if (!image->block) return false;
    advise_large_pages(image->block.get(), static_cast<size_t>(layout.group_count) * column * LINE_DATA_BYTES);
    image->lines = lines;
    image->groups = layout.group_count;
    image->column = column;
    return true;
}

bool write_meta_image(FILE *meta, MetaImage &image, int32_t length) {
    if (fseek(meta, 0, SEEK_SET) != 0) return false;
    std::vector<uint8_t> chunk(static_cast<size_t>(CHUNK_LINES) * LINE_DATA_BYTES);
    int64_t done = 0;
    for (int32_t from = 0; from < image.lines && done < length; from += CHUNK_LINES) {
        size_t used = 0;
        for (int32_t g = from; g < from + CHUNK_LINES && g < image.lines; ++g, used += LINE_DATA_BYTES)
            memcpy(&chunk[used], image.line(g), LINE_DATA_BYTES);
        const size_t bytes = length - done < static_cast<int64_t>(used) ? static_cast<size_t>(length - done) : used;
        write_bytes(chunk.data(), bytes, meta);
        if (ferror(meta)) return false;
        done += static_cast<int64_t>(bytes);
    }
    return true;
}

RecoveryOutcome rebuild_from_recovery(FILE *meta, IndexInfo &info, const RecoverySet &set,
                                      const uint32_t *repaired, const uint32_t *unverified,
                                      MetaImage *image) {
    const int32_t lines = data_line_count(info.length);
    std::vector<uint32_t> suspect(MISSING_LINE_WORDS, 0);
    for (int w = 0; w < MISSING_LINE_WORDS; ++w)
        suspect[w] = (repaired ? repaired[w] : 0u) | (unverified ? unverified[w] : 0u);
    Rebuilder r{meta, info, set, repaired, suspect.data(), {},
                MetaLines{meta, info.length, lines, CACHE_LINES, 0, 0, 1, lines, nullptr, {}, 0, {}, {}},
                {}, {}, {}, {}, {}, {}, {}};
    if (!set.usable || set.descriptor.length != info.length || lines > MAX_GLOBAL_LINES ||
        !make_recovery_layout(lines, set.descriptor.recovery_count, &r.layout) ||
        (image && (image->lines != lines || image->groups != r.layout.group_count))) {
        if (image) write_meta_image(meta, *image, info.length);
        // Lines that only a whole-file check could vouch for are not kept.
        if (any_bit(unverified)) mark_missing_and_zero(r, lines, unverified, nullptr);
        return RecoveryOutcome{};
    }
    if (image) {
        r.meta.attach(*image);
    } else if (fits_whole(lines, set)) {
        r.meta.block_lines = lines;
        r.meta.groups = r.layout.group_count;
        r.meta.column = (lines + r.layout.group_count - 1) / r.layout.group_count;
    }
    fflush(meta);
    std::vector<uint32_t> was_missing(info.missing_lines, info.missing_lines + MISSING_LINE_WORDS);
    if (any_bit(unverified)) {
        // First with the unverified lines as survivors, only missing lines
        // written: kept only when the whole file then checks.
        const RecoveryOutcome first = rebuild_pass(r, lines, was_missing.data(), false, false);
        if (first.checked && !first.check_failed) return first;
        // Survivors that try changed are missing too, as everything it wrote.
        mark_missing_and_zero(r, lines, was_missing.data(), unverified);
        mark_missing_and_zero(r, lines, r.lax_lines.data(), nullptr);
        for (int w = 0; w < MISSING_LINE_WORDS; ++w) was_missing[w] |= unverified[w] | r.lax_lines[w];
        return rebuild_pass(r, lines, was_missing.data(), true, true);
    }
    return rebuild_pass(r, lines, was_missing.data(), true, true);
}
