#include "recovery/apply_corrections.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_shape.h"
#include "decoder/recovery_rebuild.h"
#include "decoder/recovery_set.h"
#include "decoder/error_report.h"
#include "decoder/header_template.h"
#include "decoder/index_info.h"
#include "decoder/line_accept.h"
#include "decoder/line_decode.h"
#include "decoder/line_merge.h"
#include "decoder/rebuild_line.h"
#include "decoder/restored_name.h"
#include "recovery/correction_sections.h"
#include "recovery/damaged_copies.h"
#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/file_ops.h"
#include "fileutil/obsolete_files.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"
#include "fileutil/text_match.h"

namespace {

constexpr int READ_MAX = 80;      // characters per read_line call
constexpr int LINE_BUFFER = 96;   // room for READ_MAX, the terminator and a rebuild
constexpr int FOOTER_SPAN = 72;   // the stop line is looked for in this many last bytes
constexpr int MAX_CORRECTION_NUMBER = 255;
constexpr int MAX_MISSING_IN_ROW = 10;
constexpr int MAX_SHORT_NAME = 12;
constexpr size_t MAX_JUDGED_RECORDS = 16384;  // lines of one damaged correction file kept for placing
constexpr size_t MAX_COPIES_OF_PLACED = 4096;  // copies of placed lines held for the run's judgement
constexpr int NO_MERGE = -2;      // place_line hint: a part file's own line, not merged
constexpr int64_t MAX_FILE_LENGTH = int64_t{MAX_GLOBAL_LINES} * LINE_DATA_BYTES;

const char *const CORRECTION_MARK = "KAVRO correction:";
const char *const START_LINE_MARK = " go_KV.";

bool begins_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The text after the first skip characters of a line, or its end.
const char *after(const char *line, size_t skip) {
    size_t n = strlen(line);
    return line + (n < skip ? n : skip);
}

// What an input file's header says about its original.
struct InputHeader {
    std::string name;
    long length = 0;
    int32_t lines_per_part = 0;
    unsigned long timestamp = 0;
    bool time_well_formed = false;  // "[" eight hex digits "]" closing the line
    bool lines_per_part_well_formed = false;  // three hex digits, as the writer puts them
    std::string time_text;          // the eight characters between "[" and "]", as received
    long part = 0;
    std::string long_name;  // from the extended-filename line of a part 1
    bool long_name_unread = false;  // a part 1 whose extended-filename line could not be read
};

enum InputOutcome {
    INPUT_READ,     // read to its end
    INPUT_SKIPPED,  // passed over; the run goes on with the next file
    INPUT_STOP,     // corrupted header: no further input is read
    INPUT_FAILED,   // the run ends with a result
};

enum Choice { CHOICE_TAKE, CHOICE_NONE, CHOICE_FAIL };

struct CorrectionRun {
    // The metafile held every line when the run began: its file was restored
    // without its long name or time, which this run may bring.
    bool kept_for_header = false;
    // A part 1 read in this run announced its long name, which could not be read.
    bool long_name_unread = false;
    std::string name;      // as given
    std::string prefix;    // drive and directory of the given name
    std::string base;      // base name, lower case
    std::string ext;       // extension without its dot
    std::string metafile;
    InputKind kind = INPUT_PARTS;
    CorrectionPass pass = PASS_ALONE;
    bool scan = false;
    FILE *meta = nullptr;
    IndexInfo *info = nullptr;
    int number = 0;             // next input number to look at
    int missing_in_row = 0;     // numbered correction files missing in a row
    bool part_file_found = false;
    // Lines go into the metafile with write_at; the stream is reopened
    // before it is used again (fresh_meta).
    bool meta_stale = false;
    SectionContext sections_end;        // where the correction sections read so far ended
    std::vector<uint32_t> reported;     // the missing lines when the run began: the last report
    std::vector<std::string> damaged;   // correction files whose stamp shows damage
    uint32_t unconfirmed_time = 0;      // a time from the header of a damaged file
    bool unconfirmed_times_differ = false;  // two damaged headers named different times
    std::vector<std::string> skipped;  // inputs passed over: "-K" leaves them alone
    DamageGauge damage;                   // of the input being read
    std::vector<int32_t> repaired_lines;  // its lines placed by a repair
    std::vector<int32_t> trimmed_lines;   // and by removing an added character
    DamageGauge run_damage;               // of every input read
    std::vector<int32_t> run_repaired;    // lines placed by a repair in inputs that kept them
    std::vector<int32_t> run_trimmed;     // and by a trim
    bool recovery_files_seen = false;
    DamagedCopies *copies = nullptr;  // kept from the part files for the correction files, or none
    DamagedCopies own_copies;         // a correction run's own where none were passed
    // Damaged copies the input being read brought, with the line each is
    // of: kept once the input is read (never judged against themselves).
    std::vector<std::pair<int32_t, std::string>> pending_copies;
    // Those of lines the inputs read so far placed (at most
    // MAX_COPIES_OF_PLACED): kept where the run's judgement withdraws them.
    std::vector<std::pair<int32_t, std::string>> copies_of_placed;
    long vouched_by_copies = 0;       // lines of unmatched correction files that a copy vouched for
    // The recovery files beside the metafile, read once a run (when an
    // unmatched correction file needs them, else at the end): their
    // whole-file check can vouch for what nothing else does.
    RecoverySet recovery;
    bool recovery_loaded = false;
    // Intact lines of unmatched correction files placed on the trust of
    // that check alone; they count only where it passes.
    std::vector<int32_t> on_trust;
    bool whole_file_checked = false;
};

// How far a line of a correction file whose header does not match may lie
// from a part file's damaged copy of it.
constexpr int MAX_COPY_EDITS = 2;

// The copies file beside the metafile, and what it must belong to.
std::string copies_file(const CorrectionRun &run) { return run_settings.output_dir + copies_file_name(run.base); }

CopiesIdentity copies_identity(const IndexInfo &info) {
    CopiesIdentity identity;
    identity.name = info.name;
    identity.length = info.length;
    identity.lines_per_part = info.lines_per_part;
    identity.timestamp = info.timestamp;
    return identity;
}

std::string numbered_name(const CorrectionRun &run, char letter, int number) {
    char suffix[8];
    snprintf(suffix, sizeof suffix, ".%c%02x", letter, number);
    return run.prefix + run.base + suffix;
}

// The completed file's name without any directory (see restored_file_name).
std::string completed_plain_name(const IndexInfo &info, const std::string &base) {
    return restored_file_name(info.long_name, info.name, base);
}

// Checks the block just read before anything relies on it, and makes the
// missing count agree with the bitmap. Lines past the end of the file can
// never arrive, so their bits are dropped.
bool index_info_usable(IndexInfo &info, const std::string &base) {
    if (info.lines_per_part < 1 || info.lines_per_part > MAX_LINES_PER_PART) return false;
    if (info.length < 0 || info.length > MAX_FILE_LENGTH) return false;
    info.name[sizeof info.name - 1] = '\0';
    info.long_name[sizeof info.long_name - 1] = '\0';
    if (completed_plain_name(info, base).empty()) return false;
    const int32_t lines = (info.length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    int32_t count = 0;
    for (int32_t g = 0; g < MAX_GLOBAL_LINES; g++) {
        if (!line_is_missing(info, g)) continue;
        if (g < lines) count++;
        else clear_line_missing(info, g);
    }
    info.missing_count = count;
    return true;
}

// Whether one of the numbered correction files the run would read first
// (.c01 up to as many as may be missing in a row) is there.
bool further_correction_file_exists(const CorrectionRun &run) {
    std::string found;
    for (int number = 1; number <= MAX_MISSING_IN_ROW; number++)
        if (resolve_name_case(numbered_name(run, 'c', number), found)) return true;
    return false;
}

bool hex_digits(const char *text, int count) {
    for (int i = 0; i < count; i++)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Whether the records of a correction file are exactly as the writer
// writes them: part lines " Pxx:", line-number lines " Lxxx:" each followed
// by an intact data line, up to " P00:". The stamp is a 16-bit CRC, which a
// file damaged on the way still matches once in 65,536 times; one whose
// stamp matches but whose records are not as written is damaged, and is
// used line by line.
bool records_as_written(const std::string &input) {
    FILE *in = open_regular_file(input.c_str());
    if (!in) return true;  // the reading that follows says so
    LineReader lines(in);
    char line[LINE_BUFFER] = {};
    char data[LINE_BUFFER] = {};
    bool header = false;
    bool as_written = true;
    bool ended = false;
    auto strip = [](char *text) {
        size_t n = strnlen(text, LINE_BUFFER);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
        return n;
    };
    while (as_written && !ended && lines.read_line(line, READ_MAX)) {
        const size_t n = strip(line);
        if (!header) {
            header = begins_with(line, CORRECTION_MARK);
            continue;
        }
        if (n == 5 && line[0] == ' ' && line[1] == 'P' && hex_digits(line + 2, 2) && line[4] == ':') {
            ended = line[2] == '0' && line[3] == '0';
            continue;
        }
        as_written = n == 6 && line[0] == ' ' && line[1] == 'L' && hex_digits(line + 2, 3) && line[5] == ':' &&
                     lines.read_line(data, READ_MAX) && strip(data) == static_cast<size_t>(LINE_LENGTH) &&
                     data_line_intact(data);
    }
    fclose(in);
    return as_written && ended;
}

// Picks the next input file into input. CHOICE_FAIL leaves the run's result
// in result.
Choice choose_next(CorrectionRun &run, std::string &input, ResultCode &result) {
    if (run.kind == INPUT_PARTS && !run.scan) {
        // The named part file is the only input, read once.
        if (run.number != 0) return CHOICE_NONE;
        run.number = 1;
        input = run.name;
        return CHOICE_TAKE;
    }
    if (run.kind == INPUT_PARTS) {
        const IndexInfo &info = *run.info;
        const bool one_part = int64_t{info.length} <= int64_t{info.lines_per_part} * LINE_DATA_BYTES;
        for (int p = run.number < 1 ? 1 : run.number; p <= MAX_PARTS; p++) {
            // Part 1 is read also where the metafile knows no long name of
            // its own: its extended-filename line may bring the name.
            const bool for_name = p == 1 && strcmp(info.long_name, info.name) == 0;
            if (!part_is_marked(info, p) && !for_name) continue;
            const std::string name = one_part ? run.prefix + run.base + ".kav" : numbered_name(run, 'p', p);
            if (!resolve_name_case(name, input) && !resolve_name_case(numbered_name(run, 'p', p), input)) continue;
            run.number = p + 1;
            run.part_file_found = true;
            return CHOICE_TAKE;
        }
        run.number = MAX_PARTS + 1;
        return CHOICE_NONE;
    }
    for (;;) {
        if (run.number == 0) {
            input = run.name;
            // The first file lost on the way: the numbered ones still serve.
            std::string found;
            if (equals_ignore_case(run.ext, "cor") && !resolve_name_case(input, found) &&
                further_correction_file_exists(run)) {
                message("'%s' not found: the further correction files are read.\n", input.c_str());
                run.number = 1;
                continue;
            }
        } else {
            // A numbered correction file named on its own is read alone.
            if (!equals_ignore_case(run.ext, "cor")) return CHOICE_NONE;
            if (run.number > MAX_CORRECTION_NUMBER || run.missing_in_row >= MAX_MISSING_IN_ROW)
                return CHOICE_NONE;
            if (!resolve_name_case(numbered_name(run, 'c', run.number), input)) {
                run.missing_in_row++;
                run.number++;
                continue;
            }
            run.missing_in_row = 0;
        }
        run.number++;
        ResultCode stamp = crc_stamp(input.c_str(), "KAVRO corr", " P00:\n", STAMP_TEST);
        if (stamp == RESULT_OK && !records_as_written(input)) stamp = RESULT_CORRUPT;
        if (stamp == RESULT_OK || (stamp == RESULT_NO_CRC && run_settings.force)) return CHOICE_TAKE;
        if (stamp == RESULT_CORRUPT || stamp == RESULT_NO_CRC) {
            // Damaged on the way (a wrong stamp, a stamped region cut short,
            // the stamp line itself lost): every data line still carries its
            // own checks, so the file is used line by line.
            message("\a'%s' is damaged: its lines are used one by one.\n", input.c_str());
            run.damaged.push_back(input);
            return CHOICE_TAKE;
        }
        result = stamp;
        return CHOICE_FAIL;
    }
}

bool may_be_data_line(const char *line);

// The place in the file of line `number` of `part`, or -1 where that is no
// line of the file.
int32_t place_of(const IndexInfo &info, long part, int number, int32_t lines_per_part) {
    if (part < 1 || part > MAX_PARTS || number < 0 || number >= lines_per_part) return -1;
    const int64_t g = int64_t{part - 1} * lines_per_part + number;
    if (g >= MAX_GLOBAL_LINES || g * LINE_DATA_BYTES >= info.length) return -1;
    return static_cast<int32_t>(g);
}

// The one line that raw (with its single-character repair, or null) and a
// damaged copy of line `number` (the hint, or the number its repair
// carries) of part put together; false for none or more than one.
bool merged_line(const CorrectionRun &run, const char *raw, const char *repaired, long part, const int numbers[2],
                 int32_t lines_per_part, char *merged) {
    if (!run.copies || run.copies->of_line.empty()) return false;
    int distinct = 0;
    for (int k = 0; k < 2; k++) {
        if (numbers[k] < 0 || (k == 1 && numbers[1] == numbers[0])) continue;
        const int32_t g = place_of(*run.info, part, numbers[k], lines_per_part);
        char trial[LINE_LENGTH + 2];
        if (g < 0 || !line_is_missing(*run.info, g) ||
            !merge_with_copies(*run.copies, g, numbers[k], raw, repaired, trial))
            continue;
        if (distinct == 1 && memcmp(trial, merged, LINE_LENGTH) == 0) continue;
        memcpy(merged, trial, LINE_LENGTH + 2);
        distinct++;
    }
    return distinct == 1;
}

// The line of a correction file that is not intact, against the damaged
// copies the part files left of the line it is for: hint is the number of
// its line-number line (-1 unknown), verdict what accept_data_line made of
// it (line holds the repair, raw the line as received). True when a merge
// decided: line then holds the line to place and verdict is LINE_INTACT,
// or verdict is LINE_REJECTED where a merge and the repair disagree.
bool decide_by_copies(CorrectionRun &run, char *line, const char *raw, long part, int hint,
                      int32_t lines_per_part, LineVerdict &verdict) {
    int numbers[2] = {hint, -1};
    if (line_usable(verdict)) {
        int carried = 0;
        read_data_field(line, carried, numbers[1]);
    }
    char merged[LINE_LENGTH + 2] = {};
    if (!merged_line(run, raw, line_repaired(verdict) ? line : nullptr, part, numbers, lines_per_part, merged))
        return false;
    if (line_usable(verdict) && memcmp(line, merged, LINE_LENGTH) != 0) {
        verdict = LINE_REJECTED;  // two explanations: neither is taken
        return true;
    }
    memcpy(line, merged, LINE_LENGTH + 2);
    verdict = LINE_INTACT;
    return true;
}

// A line of full length whose data field (unchecked) names a line of
// part already present.
// Whether the first 69 characters of text, a line of full length, name in
// their data field (unchecked) a line of part already present; number
// receives that number.
bool names_present(const CorrectionRun &run, const char *text, long part, int32_t lines_per_part, int *number) {
    int carried = 0;
    read_data_field(text, carried, *number);
    const int32_t present = place_of(*run.info, part, *number, lines_per_part);
    return present >= 0 && !line_is_missing(*run.info, present);
}

bool names_present_line(const CorrectionRun &run, const char *line, long part, int32_t lines_per_part) {
    if (strnlen(line, LINE_LENGTH + 1) < LINE_LENGTH || line[LINE_LENGTH - 1] == '\n' ||
        (line[LINE_LENGTH] != '\n' && line[LINE_LENGTH] != '\0'))
        return false;
    int number = 0;
    return names_present(run, line, part, lines_per_part, &number);
}

// Judges a received data line: intact, repaired (LINE_REPAIRED ones may
// be withdrawn by the gauge), put together with a damaged copy from the
// part file (merged; hint NO_MERGE for a part file's own lines), or
// refused. line then holds the line to use; raw_out, when given, receives
// a line found not intact as it was received.
// received: when given, the verdict on the line as received (before any
// merge) is left there and the damage gauge is not fed: the caller feeds it.
LineVerdict judge_line(CorrectionRun &run, char *line, long part, int hint, int32_t lines_per_part,
                       bool &merged, std::string *raw_out, LineVerdict *received = nullptr) {
    char raw[LINE_BUFFER];
    const bool intact = data_line_intact(line);
    if (!intact) {
        snprintf(raw, sizeof raw, "%s", line);
        if (raw_out) *raw_out = raw;
    }
    LineVerdict verdict = intact ? LINE_INTACT : accept_data_line(line);
    if (received) *received = verdict;
    else run.damage.count(verdict, intact ? line : raw);
    merged = !intact && hint != NO_MERGE && decide_by_copies(run, line, raw, part, hint, lines_per_part, verdict);
    return verdict;
}

// The bytes of the original that global line g holds (fewer in the last).
size_t bytes_of_line(const IndexInfo &info, int32_t g) {
    const int64_t last_line = (int64_t{info.length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES - 1;
    if (g == last_line && info.length % LINE_DATA_BYTES != 0) return static_cast<size_t>(info.length % LINE_DATA_BYTES);
    return LINE_DATA_BYTES;
}

// Lines go to the metafile, and are read from it, past its stream
// (write_at, read_at): anything the stream holds is written out first, and
// the stream is reopened before it is used again (fresh_meta).
void go_past_meta_stream(CorrectionRun &run) {
    if (run.meta_stale) return;
    fseek(run.meta, 0, SEEK_CUR);  // writes out anything the stream holds
    run.meta_stale = true;
}

// Writes a judged line (judge_line) into the metafile where it is still
// missing. Returns its number, or -1 for a line not usable.
int write_judged_line(CorrectionRun &run, const char *line, long part, int32_t lines_per_part,
                      LineVerdict verdict, bool merged) {
    IndexInfo &info = *run.info;
    if (!line_usable(verdict)) return -1;
    int carried = 0;
    int number = 0;
    read_data_field(line, carried, number);  // a repair may have changed it
    const int32_t g = place_of(info, part, number, lines_per_part);
    if (g < 0 || !line_is_missing(info, g)) return number;
    const int64_t offset = int64_t{g} * LINE_DATA_BYTES;
    if (write_has_failed()) return number;
    // One call a line: the lines of a correction run lie scattered.
    go_past_meta_stream(run);
    uint8_t block[LINE_DATA_BYTES];
    decode_data_block(line, block);
    if (!write_at(run.meta, offset, block, bytes_of_line(info, g))) {
        report_write_failure();
        return number;
    }
    clear_line_missing(info, g);
    info.missing_count--;
    if (verdict == LINE_REPAIRED && !merged) run.repaired_lines.push_back(g);
    if (verdict == LINE_TRIMMED && !merged) run.trimmed_lines.push_back(g);
    if (merged) run.copies->merged++;
    return number;
}

// Writes one data line into the metafile when it passes its checks (after a
// single-character repair, or put together with a damaged copy from a part
// file, where needed), belongs to a valid position inside the file and is
// still missing. It goes where the line number it carries says: that
// number is covered by the line's checks, while the line-number line
// before it in a correction file (hint) has none. Returns the number of a
// usable line, placed or not (or the unchecked number of a line passed over
// unjudged), else -1; raw, when given, receives a line judged and found
// not intact as it was received.
int place_line(CorrectionRun &run, char *line, long part, int32_t lines_per_part, int hint = -1,
               std::string *raw_out = nullptr) {
    int carried = 0;
    int number = 0;
    // A line that arrived at full length and names a line already present
    // has nothing to give: it is passed over unjudged. (Damage to its
    // number can only hide a line, never place one.)
    if (names_present_line(run, line, part, lines_per_part)) {
        read_data_field(line, carried, number);
        return number;
    }
    bool merged = false;
    const LineVerdict verdict = judge_line(run, line, part, hint, lines_per_part, merged, raw_out);
    return write_judged_line(run, line, part, lines_per_part, verdict, merged);
}


bool part_has_missing_lines(const IndexInfo &info, long part, int32_t lines_per_part) {
    if (part < 1 || part > MAX_PARTS || lines_per_part < 1 || lines_per_part > MAX_LINES_PER_PART) return true;
    const int64_t first = int64_t{part - 1} * lines_per_part;
    const int64_t lines = (int64_t{info.length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    for (int64_t g = first; g < first + lines_per_part && g < lines && g < MAX_GLOBAL_LINES; g++)
        if (line_is_missing(info, static_cast<int32_t>(g))) return true;
    return false;
}

// An input too damaged for its repairs to be trusted: the lines they placed
// are missing again (their bytes are never read while they are listed so).
void withdraw_repairs(CorrectionRun &run, const std::string &input) {
    run.run_damage.add(run.damage);
    int withdrawn = 0;
    auto judge = [&](const std::vector<int32_t> &placed, bool trusted, std::vector<int32_t> &kept) {
        if (trusted) {
            kept.insert(kept.end(), placed.begin(), placed.end());
            return;
        }
        for (int32_t g : placed) {
            set_line_missing(*run.info, g);
            run.info->missing_count++;
            withdrawn++;
        }
    };
    judge(run.repaired_lines, run.damage.repairs_trusted(), run.run_repaired);
    judge(run.trimmed_lines, run.damage.trims_trusted(), run.run_trimmed);
    if (withdrawn > 0)
        message("\a'%s' is too damaged to trust its repaired lines: %d of them counted as missing.\n",
                input.c_str(), withdrawn);
    run.damage = DamageGauge();
    run.repaired_lines.clear();
    run.trimmed_lines.clear();
}

// Over every input of the run: files that each showed little damage may
// together show much. Correction files are judged also by the damage the
// part files of the same run show.
void withdraw_run_repairs(CorrectionRun &run) {
    const bool channel_damaged = run.kind == INPUT_CORRECTIONS && run.copies && part_files_show_damage(*run.copies);
    std::vector<int32_t> lines;
    if (!run.run_damage.repairs_trusted_in_run() || channel_damaged) lines.swap(run.run_repaired);
    if (!run.run_damage.trims_trusted()) lines.insert(lines.end(), run.run_trimmed.begin(), run.run_trimmed.end());
    if (lines.empty()) return;
    for (int32_t g : lines) {
        if (line_is_missing(*run.info, g)) continue;
        set_line_missing(*run.info, g);
        run.info->missing_count++;
    }
    if (run.copies)
        for (const auto &c : run.copies_of_placed)
            if (line_is_missing(*run.info, c.first)) keep_lasting_copy(*run.copies, c.first, c.second.c_str());
    run.copies_of_placed.clear();
    message("\aThe files read are too damaged to trust their repaired lines: %d of them counted as "
            "missing.\n",
            static_cast<int>(lines.size()));
    run.run_repaired.clear();
    run.run_trimmed.clear();
}

// The records of a damaged file (see read_correction_records), its lines
// told apart by classify_record_line: only an exact " P00:" ends them, and
// every line that is, may be or may hide a part line starts a section, so
// that the records after it never join the section before unless
// decide_sections finds they must. A section is given to on_section once
// the line after its part line is known. A line-number line whose data
// line was lost is given as on_record(number, nullptr).
template <class OnSection, class OnRecord>
void read_damaged_records(FILE *in, OnSection on_section, OnRecord on_record) {
    LineReader lines(in);
    char line[LINE_BUFFER] = {};
    CorrectionSection start;       // of the part line just read
    bool starting = false;         // start waits for the line after its part line
    bool in_section = false;
    bool after_part_line = false;  // the line before is a part line
    bool seen_part_line = false;
    int32_t line_number = -1;      // of the line-number line just read
    for (;;) {
        const bool more = lines.read_line(line, READ_MAX) != nullptr;
        RecordLine r = more ? classify_record_line(line) : RecordLine{};
        if (more && r.kind == RECORD_NOISE) continue;
        if (starting) {
            start.before_data_line = more && r.kind == RECORD_DATA;
            on_section(start);
            starting = false;
            in_section = true;
        }
        if (!more) return;
        const bool follows_part_line = after_part_line;
        // (A part line that may be a line-number line is no part line here.)
        after_part_line = r.kind == RECORD_PART && !r.near_line_number;
        switch (r.kind) {
        case RECORD_NOISE:
            continue;
        case RECORD_LINE_NUMBER:
        case RECORD_DATA:
            if (!in_section && !seen_part_line) {
                // Records before any part line: the file's first part line was lost.
                CorrectionSection head;
                head.head = true;
                on_section(head);
                in_section = true;
            }
            if (r.kind == RECORD_LINE_NUMBER) {
                // The line-number line before it lost its data line: its
                // number still shows where the section's numbers stand.
                if (in_section && line_number >= 0) on_record(line_number, nullptr);
                line_number = r.value >= 0 && r.value < MAX_LINES_PER_PART ? r.value : -1;
                continue;
            }
            if (in_section) on_record(line_number, line);
            line_number = -1;
            continue;
        case RECORD_PART:
        case RECORD_PART_OR_OTHER:
        case RECORD_BREAK:
            break;
        }
        if (in_section && line_number >= 0) on_record(line_number, nullptr);
        if (r.kind == RECORD_PART && r.value == 0) return;
        seen_part_line = true;
        start = CorrectionSection();
        start.after_part_line = follows_part_line;
        if (r.kind != RECORD_BREAK) {
            start.declared = r.value < 0 ? 0 : r.value;
            start.candidates = std::move(r.candidates);
            start.further = std::move(r.further);
            start.may_go_on = r.kind == RECORD_PART_OR_OTHER || r.near_line_number;
            start.part_if_apart = r.kind == RECORD_PART && r.value < 0;
        }
        starting = true;
        line_number = -1;
    }
}

// The records of a correction file: part lines, then pairs of a line-number
// line and its data line, up to " P00:". Data lines never begin with a
// space, so a part or line-number line met where a data line belongs means
// that the data line was lost on the way: the record line is taken as such
// and the records after it keep their places. on_section(section) is called
// for every part line, with the section it starts (its part in declared,
// 0 for a malformed one; nothing read yet); on_record(line_number, data) for
// every record after the first part line (line_number -1 where its
// line-number line was lost or cannot be read). strict (a damaged file):
// see read_damaged_records.
template <class OnSection, class OnRecord>
void read_correction_records(FILE *in, bool strict, OnSection on_section, OnRecord on_record) {
    if (strict) {
        read_damaged_records(in, on_section, on_record);
        return;
    }
    LineReader lines(in);
    char line[LINE_BUFFER] = {};
    char data[LINE_BUFFER] = {};
    bool in_section = false;  // no line is placed before the first part line
    bool line_in_hand = false;
    for (;;) {
        if (!line_in_hand && !lines.read_line(line, READ_MAX)) return;
        line_in_hand = false;
        if (begins_with(line, " P")) {
            const long part = parse_hex(line + 2);
            if (part == 0) return;
            CorrectionSection start;
            start.declared = part < 0 ? 0 : part;
            on_section(start);
            in_section = true;
            continue;
        }
        // A line that does not begin with a space where a line-number line
        // belongs is a data line whose line-number line was lost: it carries
        // its own number.
        if (line[0] != ' ' && line[0] != '\0') {
            if (in_section) on_record(-1, line);
            continue;
        }
        const int32_t line_number = parse_hex(after(line, 2));
        if (!lines.read_line(data, READ_MAX)) return;
        if (begins_with(data, " P") || begins_with(data, " L")) {
            memcpy(line, data, sizeof line);
            line_in_hand = true;
            continue;
        }
        if (!in_section) continue;
        // The data line goes where its own number says; a line-number line
        // out of range was damaged and says nothing.
        on_record(line_number >= 0 && line_number < MAX_LINES_PER_PART ? line_number : -1, data);
    }
}

// A line of a correction file that did not arrive intact, as received, is
// kept as a copy of the line it is for (by its checked number, else by its
// line-number line) where that line is missing once the file is read (a
// repair of it withdrawn counts so): a later copy may be put together with
// it.
// The line a damaged copy is kept for: the one its line-number line names,
// where the number its data line carries (after a repair) is that one or
// none. A repair that changed the number was wrong, and one without a
// line-number line to confirm it may have been: such a copy is not kept.
int copy_number_of(int number, int line_number) {
    return line_number >= 0 && (number < 0 || number == line_number) ? line_number : -1;
}

void note_copy(CorrectionRun &run, const std::string &raw, long part, int number, int32_t lines_per_part) {
    if (!run.copies || raw.empty() || number < 0 || !may_be_data_line(raw.c_str())) return;
    const int32_t g = place_of(*run.info, part, number, lines_per_part);
    if (g >= 0) run.pending_copies.emplace_back(g, raw);
}

void apply_correction_records(CorrectionRun &run, FILE *in, int32_t lines_per_part) {
    long part = 0;
    int last_line = -1;  // of the section at hand
    std::string raw;
    read_correction_records(
        in, false,
        [&](const CorrectionSection &start) {
            part = start.declared;
            last_line = -1;
        },
        [&](int32_t line_number, char *data) {
            raw.clear();
            const int number = place_line(run, data, part, lines_per_part, line_number, &raw);
            note_copy(run, raw, part, copy_number_of(number, line_number), lines_per_part);
            if (number >= 0) last_line = number;
            else if (line_number >= 0) last_line = line_number;
        });
    // An intact file ends where its last record does: a damaged file after
    // it may go on in that part.
    SectionContext &end = run.sections_end;
    end.current_file = run.number - 1;
    if (part >= 1 && part <= MAX_PARTS && last_line >= 0) {
        end.part = static_cast<int>(part);
        end.line = last_line;
        end.file = end.current_file;
    } else {
        end.file = -1;
    }
}

// Where the next correction file of the set begins: the part of its first
// part line of the exact form and the line number its first record carries
// (when that data line passes its checks). Both unknown (0 and -1) when
// there is no such file or line. They bound the last section of the file
// at hand.
void find_next_file_start(const CorrectionRun &run, SectionContext &context) {
    context.next_file_part = 0;
    context.next_file_line = -1;
    if (!equals_ignore_case(run.ext, "cor")) return;
    for (int number = run.number, missing = 0;
         number <= MAX_CORRECTION_NUMBER && missing < MAX_MISSING_IN_ROW; number++) {
        std::string next;
        if (!resolve_name_case(numbered_name(run, 'c', number), next)) {
            missing++;
            continue;
        }
        FILE *in = open_regular_file(next.c_str());
        if (!in) return;
        bool first_record = true;
        bool stop = false;
        read_correction_records(
            in, true,
            [&](const CorrectionSection &start) {
                if (context.next_file_part == 0 && start.declared > 0) context.next_file_part = start.declared;
                else stop = true;
            },
            [&](int32_t line_number, char *data) {
                if (stop || !first_record) return;
                first_record = false;
                if (!data || !line_usable(accept_data_line(data))) return;
                int carried = 0;
                int carried_line = 0;
                read_data_field(data, carried, carried_line);
                if (carried_line == line_number) context.next_file_line = carried_line;
            });
        fclose(in);
        return;
    }
}

// Whether two line numbers (three hex digits) differ in exactly one digit.
bool one_hex_digit_apart(int a, int b) {
    int differing = 0;
    for (int shift = 0; shift < 12; shift += 4) differing += ((a >> shift) & 0xF) != ((b >> shift) & 0xF);
    return differing == 1;
}

// The recovery files beside the metafile, read on first use.
RecoverySet &recovery_of_run(CorrectionRun &run) {
    if (!run.recovery_loaded) {
        load_recovery_set(run.prefix, run.base, &run.recovery);
        run.recovery_loaded = true;
    }
    return run.recovery;
}

// Whether recovery files of the metafile's own file lie beside it.
bool recovery_files_beside(CorrectionRun &run) {
    const RecoverySet &set = recovery_of_run(run);
    const IndexInfo &info = *run.info;
    return recovery_set_describes(set, info.name, info.length, info.lines_per_part) &&
           (info.timestamp == 0 || set.descriptor.timestamp == 0 || set.descriptor.timestamp == info.timestamp);
}

// near_copies: the file's header does not match the metafile, so nothing
// it says is taken; of its lines only those that came intact and lie
// within MAX_COPY_EDITS of a damaged copy of their own line, kept from this
// run's part files, are placed: the copy vouches for the bytes whatever
// file the correction file was written for.
// How line `number` of `part` stands in the metafile against `bytes` (a
// data line's 62, decoded): missing (or not read), present with other
// bytes, or present with them; a line of one byte repeated (zero padding,
// say) apart, as no evidence: in a file of such runs, lines of many parts
// hold it, and a part's own line would look like another's.
enum PresentMatch { PRESENT_NOT, PRESENT_OTHER, PRESENT_SAME_UNIFORM, PRESENT_SAME };

PresentMatch present_match(CorrectionRun &run, int part, int number, int32_t lines_per_part, const uint8_t *bytes) {
    const IndexInfo &info = *run.info;
    const int32_t g = place_of(info, part, number, lines_per_part);
    if (g < 0 || line_is_missing(info, g) || !run.meta) return PRESENT_NOT;
    const size_t count = bytes_of_line(info, g);
    go_past_meta_stream(run);
    uint8_t held[LINE_DATA_BYTES];
    if (!read_at(run.meta, int64_t{g} * LINE_DATA_BYTES, held, count)) return PRESENT_NOT;
    if (memcmp(held, bytes, count) != 0) return PRESENT_OTHER;
    for (size_t i = 1; i < count; i++)
        if (bytes[i] != bytes[0]) return PRESENT_SAME;
    return PRESENT_SAME_UNIFORM;
}

// Whether line `number` of `part` is present and holds `bytes`, not one
// byte repeated (present_match).
bool present_with_bytes(CorrectionRun &run, int part, int number, int32_t lines_per_part, const uint8_t *bytes) {
    return present_match(run, part, number, lines_per_part, bytes) == PRESENT_SAME;
}

void apply_damaged_correction_records(CorrectionRun &run, FILE *in, int32_t lines_per_part,
                                      const std::string &input, bool near_copies) {
    // Every line is judged once, and only the lines that vouched for their
    // section are placed: a record whose line-number line names another
    // number, or one that ran on past a part line damaged out of shape,
    // never rides on its section's trust. The damage gauge hears of the
    // records of the sections placed, as of the lines of an intact file.
    // At most MAX_JUDGED_RECORDS lines a file are kept for placing.
    struct Judged {
        char text[LINE_LENGTH + 2];  // as judged
        LineVerdict verdict;         // after a merge
        bool merged;
        int hint;      // its line-number line's number, -1 unknown
        int32_t raw;   // index into raws of the line as received when not intact, else -1
    };
    std::vector<CorrectionSection> sections;
    std::vector<std::vector<Judged>> judged;
    // A section's part is known for sure only once decide_sections has
    // seen them all, so a line not intact in a section whose part line was
    // damaged (or that turns out to go on in the section before) is put
    // together with the part files' copies only then: its text as received
    // is kept, and so is a refused one with the number its line-number line
    // gives.
    std::vector<std::string> raws;
    std::vector<DamageGauge> gauges;  // of each section's records
    size_t kept = 0;
    struct CopyCandidate {
        size_t section;
        int number;
        std::string raw;
    };
    std::vector<CopyCandidate> copy_candidates;
    std::vector<int> last_intact;  // of each section: the number of its last data line intact as received
    auto start_section = [&](const CorrectionSection &start) {
        sections.push_back(start);
        judged.emplace_back();
        gauges.emplace_back();
        last_intact.push_back(-1);
    };
    read_correction_records(
        in, true, start_section,
        [&](int32_t line_number, char *data) {
            if (data && data_line_intact(data)) {
                // Two intact lines whose numbers fall: another part began
                // between them, its part line lost. Its records make a
                // section of their own, which its neighbours may place.
                int carried = 0;
                int number = 0;
                read_data_field(data, carried, number);
                if (last_intact.back() >= 0 && number <= last_intact.back()) {
                    sections.back().cut = true;
                    start_section(section_of_lost_part_line());
                }
                last_intact.back() = number;
            }
            CorrectionSection &section = sections.back();
            if (!data) {
                // A number whose data line was lost: another part begins
                // where it does not rise, as with any number shown.
                if (section.last_trace >= 0 && line_number <= section.last_trace) section.cut = true;
                if (!section.cut) {
                    if (section.first_trace < 0) section.first_trace = line_number;
                    section.last_trace = line_number;
                }
                return;
            }
            char raw[LINE_BUFFER];
            snprintf(raw, sizeof raw, "%s", data);
            const bool present = names_present_line(run, raw, section.declared, lines_per_part);
            Judged j{};
            j.raw = -1;
            LineVerdict received = LINE_REJECTED;
            std::string as_received;
            j.verdict = judge_line(run, data, section.declared, line_number, lines_per_part, j.merged,
                                   &as_received, &received);
            if (!present) gauges.back().count(received, raw);
            int number = -1;
            if (line_usable(j.verdict)) {
                int carried = 0;
                read_data_field(data, carried, number);
            }
            // A line-number line of the right shape that differs from its
            // checked data line in a single hex digit had that digit
            // garbled: the data line's number stands for both. (One
            // differing in more is the number of a record whose data line
            // was lost, and stays in the trace.)
            if (number >= 0 && line_number >= 0 && one_hex_digit_apart(number, line_number))
                line_number = number;
            // Numbers fall only where a part begins: after one that does
            // not rise, the records are another part's whose part line was
            // lost, whatever their checks say.
            const int trace = line_number >= 0 ? line_number : number;
            if (trace >= 0 && section.last_trace >= 0 && trace <= section.last_trace) section.cut = true;
            if (trace >= 0 && !section.cut) {
                if (section.first_trace < 0) section.first_trace = trace;
                section.last_trace = trace;
            }
            // A line not intact may be kept as a copy once its section's
            // part is known for sure (a file that does not match the
            // metafile may be another file's and leaves none).
            const int copy_number = copy_number_of(number, line_number);
            if (!near_copies && !section.cut && !as_received.empty() && copy_number >= 0 &&
                copy_candidates.size() < MAX_JUDGED_RECORDS)
                copy_candidates.push_back({sections.size() - 1, copy_number, as_received});
            if (section.cut || kept == MAX_JUDGED_RECORDS) return;
            const bool merge_later = !as_received.empty() && raws.size() < MAX_JUDGED_RECORDS;
            // A refused line waits for its section's part only where its
            // line-number line gives the number a merge must carry.
            if (number < 0 && !(merge_later && line_number >= 0 && section.declared == 0)) return;
            j.hint = line_number;
            // The number is the data line's own; a line-number line that
            // says another one puts the pair in doubt.
            if (number >= 0 && line_number >= 0 && number != line_number) return;
            kept++;
            if (number >= 0) section.lines.push_back(number);
            if (merge_later) {
                j.raw = static_cast<int32_t>(raws.size());
                raws.push_back(as_received);
            }
            memcpy(j.text, data, LINE_LENGTH);
            j.text[LINE_LENGTH] = '\n';
            judged.back().push_back(j);
        });
    find_next_file_start(run, run.sections_end);
    run.sections_end.current_file = run.number - 1;
    // What the records of a section that name lines present in a part show
    // there (see CorrectionSection::present_same).
    auto present_evidence = [&](size_t i, int part) {
        std::pair<long, long> shown{0, 0};
        for (const Judged &j : judged[i]) {
            if (!line_usable(j.verdict)) continue;
            int carried = 0;
            int number = 0;
            read_data_field(j.text, carried, number);
            uint8_t bytes[LINE_DATA_BYTES];
            decode_data_block(j.text, bytes);
            const PresentMatch match = present_match(run, part, number, lines_per_part, bytes);
            if (match == PRESENT_SAME) shown.first++;
            else if (match == PRESENT_OTHER) shown.second++;
        }
        return shown;
    };
    // Each against the part it would be placed in: its exact part line's,
    // the part the records before the first part line would go on in, or
    // for a line that may be a part line, that of the exact one before it.
    {
        int exact_before = 0;
        for (size_t i = 0; i < sections.size(); i++) {
            CorrectionSection &section = sections[i];
            int part = 0;
            if (section.declared >= 1 && section.declared <= MAX_PARTS) part = exact_before = section.declared;
            else if (section.head) part = run.sections_end.part >= 1 ? run.sections_end.part : 1;
            else if (section.may_go_on) part = exact_before;
            if (part < 1) continue;
            const std::pair<long, long> shown = present_evidence(i, part);
            section.present_same = shown.first;
            section.present_differ = shown.second;
        }
    }
    decide_sections(sections, run.reported.data(), run.info->length, lines_per_part, run.sections_end,
                    present_evidence);
    int doubtful = 0;
    for (const CorrectionSection &s : sections)
        if (!s.trusted && !s.lines.empty()) doubtful++;
    if (doubtful > 0)
        message("\a%d section%s of '%s' cannot be placed for sure: %s lines stay missing.\n",
                doubtful, doubtful == 1 ? "" : "s", input.c_str(), doubtful == 1 ? "its" : "their");
    // Lines judged before their section's part was known: merged now with
    // the copies of that part's lines. Those still refused are dropped.
    for (size_t i = 0; i < sections.size(); i++) {
        std::vector<Judged> &lines = judged[i];
        if (sections[i].trusted && sections[i].part != sections[i].declared) {
            for (Judged &j : lines) {
                if (j.raw < 0) {
                    // Put together with another part's copies, and not kept
                    // to be judged again: not used.
                    if (j.merged) j.verdict = LINE_REJECTED;
                    continue;
                }
                char text[LINE_BUFFER];
                snprintf(text, sizeof text, "%s", raws[static_cast<size_t>(j.raw)].c_str());
                int carried = 0;
                int before = j.hint;
                if (before < 0) read_data_field(j.text, carried, before);
                LineVerdict verdict = accept_data_line(text);
                j.merged = decide_by_copies(run, text, raws[static_cast<size_t>(j.raw)].c_str(), sections[i].part,
                                            j.hint, lines_per_part, verdict) &&
                           line_usable(verdict);
                // The number the section was judged by stands.
                int number = -1;
                if (line_usable(verdict)) read_data_field(text, carried, number);
                j.verdict = number == before ? verdict : LINE_REJECTED;
                memcpy(j.text, text, LINE_LENGTH);
                j.text[LINE_LENGTH] = '\n';
            }
        }
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const Judged &j) { return !line_usable(j.verdict); }),
                    lines.end());
    }
    // Records that may be those of a part whose part line was lost stay
    // missing.
    std::vector<PlacedRecord> records;
    std::vector<std::array<uint8_t, LINE_DATA_BYTES>> record_bytes;  // each record's, decoded
    for (size_t i = 0; i < sections.size(); i++) {
        if (!sections[i].trusted) continue;
        // The part the next part line names ends the records that may
        // have run on into this section. The part the next file begins
        // with may begin in this one already (a part goes on into the next
        // file): records of it may have run on too.
        int next_part = run.sections_end.next_file_part >= 1 ? run.sections_end.next_file_part + 1 : 0;
        for (size_t k = i + 1; k < sections.size(); k++) {
            if (sections[k].declared >= 1 && sections[k].declared <= MAX_PARTS) {
                next_part = static_cast<int>(sections[k].declared);
                break;
            }
        }
        for (const Judged &j : judged[i]) {
            int carried = 0;
            int number = 0;
            read_data_field(j.text, carried, number);
            records.push_back(PlacedRecord{static_cast<int>(sections[i].part), number, next_part});
            record_bytes.emplace_back();
            decode_data_block(j.text, record_bytes.back().data());
        }
    }
    std::vector<bool> of_lost_part = records_of_lost_part_lines(
        records, run.reported.data(), run.info->length, lines_per_part,
        [&](int part, size_t k) { return present_with_bytes(run, part, records[k].number, lines_per_part, record_bytes[k].data()); });
    const long doubted = static_cast<long>(std::count(of_lost_part.begin(), of_lost_part.end(), true));
    // A part line garbled in one hex digit into another part that fits as
    // well (a damaged report can make the sender answer one part's lines
    // under another's numbers): a record holding the bytes of the line
    // present under its number in a part one digit away shows it. Then
    // none of the file's records placed in that part are taken.
    {
        std::vector<bool> mislabelled(MAX_PARTS + 1, false);
        for (size_t k = 0; k < records.size(); k++) {
            const int part = records[k].part;
            if (part < 1 || part > MAX_PARTS || mislabelled[static_cast<size_t>(part)]) continue;
            for (int v : one_digit_away(part)) {
                if (v >= 1 && present_with_bytes(run, v, records[k].number, lines_per_part, record_bytes[k].data())) {
                    mislabelled[static_cast<size_t>(part)] = true;
                    break;
                }
            }
        }
        long garbled = 0;
        for (size_t k = 0; k < records.size(); k++) {
            if (records[k].part < 1 || records[k].part > MAX_PARTS || !mislabelled[static_cast<size_t>(records[k].part)])
                continue;
            if (!of_lost_part[k]) garbled++;
            of_lost_part[k] = true;
        }
        if (garbled > 0)
            message("\a%ld line%s of '%s' may be of a part whose part line was garbled: %s missing.\n", garbled,
                    garbled == 1 ? "" : "s", input.c_str(), garbled == 1 ? "it stays" : "they stay");
    }

    // Copies are kept only from sections sure of their part (placed, or
    // of an exact part line) where no part line lost after them can have
    // left another part's records in them: the next section of another part
    // names the very next part, or none follows and theirs is the file's
    // last part or the next file goes on in it. A copy kept for the wrong part, in a file
    // whose parts look alike, would be put together into a line of that
    // other part (one with the same number passes every check).
    {
        const int64_t file_lines = (int64_t{run.info->length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
        const int file_parts = static_cast<int>((file_lines + lines_per_part - 1) / lines_per_part);
        std::vector<int> part_of(sections.size(), 0);
        std::vector<bool> doubted_in(sections.size(), false);
        size_t at = 0;
        for (size_t i = 0; i < sections.size(); i++) {
            if (sections[i].trusted) {
                part_of[i] = sections[i].part;
                for (size_t k = 0; k < judged[i].size(); k++, at++)
                    if (at < of_lost_part.size() && of_lost_part[at]) doubted_in[i] = true;
            } else if (sections[i].declared > 0 && !sections[i].may_go_on) {
                part_of[i] = sections[i].declared;
            }
        }
        std::vector<bool> clean(sections.size(), false);
        for (size_t i = 0; i < sections.size(); i++) {
            const int p = part_of[i];
            if (p < 1 || doubted_in[i]) continue;
            // Sections placed in the same part go on in it (a damaged line
            // that might have been a part line began them).
            size_t k = i + 1;
            while (k < sections.size() && ((sections[k].lines.empty() && part_of[k] == 0) || part_of[k] == p)) k++;
            if (k < sections.size()) clean[i] = part_of[k] == p + 1;
            else clean[i] = p == file_parts || run.sections_end.next_file_part == p;
        }
        for (const CopyCandidate &c : copy_candidates)
            if (clean[c.section]) note_copy(run, c.raw, part_of[c.section], c.number, lines_per_part);
    }
    if (doubted > 0)
        message("\a%ld line%s of '%s' may be of a part whose part line was lost: %s missing.\n", doubted,
                doubted == 1 ? "" : "s", input.c_str(), doubted == 1 ? "it stays" : "they stay");
    size_t record = 0;
    for (size_t i = 0; i < sections.size(); i++) {
        if (!sections[i].trusted) continue;
        run.damage.add(gauges[i]);
        for (const Judged &j : judged[i]) {
            if (of_lost_part[record++]) continue;
            if (near_copies) {
                int carried = 0;
                int number = 0;
                read_data_field(j.text, carried, number);
                const int32_t g = place_of(*run.info, sections[i].part, number, lines_per_part);
                if (j.verdict != LINE_INTACT || g < 0 || !line_is_missing(*run.info, g)) continue;
                // A line put together with a copy of this file's own: a line
                // of another version of the file, received damaged, meets
                // such a copy in two ways (its own bytes and this file's),
                // and two answers give none.
                if (j.merged || (run.copies && near_a_copy(*run.copies, g, j.text, MAX_COPY_EDITS))) {
                    run.vouched_by_copies++;
                } else if (recovery_files_beside(run)) {
                    run.on_trust.push_back(g);
                } else {
                    continue;
                }
            }
            write_judged_line(run, j.text, sections[i].part, lines_per_part, j.verdict, j.merged);
        }
    }
}

// Data lines never begin with a space; within a few characters of their length.
bool may_be_data_line(const char *line) {
    size_t n = strnlen(line, LINE_LENGTH + MAX_MERGE_EDITS + 2);
    if (n > 0 && line[n - 1] == '\n') n--;
    return line[0] != ' ' && n + MAX_MERGE_EDITS >= LINE_LENGTH && n <= LINE_LENGTH + MAX_MERGE_EDITS;
}

// The lines of a part file. With copies kept, a line refused between two
// usable ones (numbers a and b) is kept as a copy of each missing line
// between them, and a repaired line as a copy of its own: the gauge may
// yet withdraw it.
bool counting_channel(const CorrectionRun &run) {
    return run.copies && run.copies->part_lines < CHANNEL_SAMPLE_LINES;
}

// A line of a part file, for the channel's damage: one that may be a data
// line (see may_be_data_line), intact or not.
void count_channel_line(CorrectionRun &run, bool data_like, bool intact) {
    if (!intact && !data_like) return;
    run.copies->part_lines++;
    if (!intact) run.copies->part_lines_damaged++;
}

// The next line of a part file into line; or, where it lies in the reader
// at full length and names a line already present, only its number in
// present (place_line would pass it over unjudged). False at the end.
// Every line that may be a data line is counted for the channel's damage
// (DamagedCopies), intact or not.
bool next_part_line(CorrectionRun &run, LineReader &lines, char *line, long part, int32_t lines_per_part,
                    int *present, int expected = -1, bool *suspect = nullptr) {
    *present = -1;
    LineReader::View view;
    if (!lines.view_line(READ_MAX, &view)) {
        if (!lines.read_line_cleared(line, READ_MAX, LINE_BUFFER)) return false;
        if (counting_channel(run)) count_channel_line(run, may_be_data_line(line), data_line_intact(line));
        return true;
    }
    int number = 0;
    if (view.length == LINE_LENGTH && names_present(run, view.text, part, lines_per_part, &number)) {
        // Out of sequence, the number says something only where the line is
        // intact: a damaged one's may have been garbled into any number.
        uint8_t block[LINE_DATA_BYTES];
        const bool in_sequence = !suspect || number == expected;
        if (in_sequence || decode_intact_line(view.text, block)) {
            *present = number;
            if (counting_channel(run)) count_channel_line(run, true, !in_sequence || decode_intact_line(view.text, block));
            return true;
        }
        *suspect = true;
    }
    LineReader::store_view(view, READ_MAX, line, LINE_BUFFER);
    if (counting_channel(run)) count_channel_line(run, may_be_data_line(line), data_line_intact(line));
    return true;
}

void apply_part_lines(CorrectionRun &run, FILE *in, long part, int32_t lines_per_part) {
    LineReader lines(in);
    char line[LINE_BUFFER] = {};
    int present = -1;
    if (!run.copies) {
        while (next_part_line(run, lines, line, part, lines_per_part, &present))
            if (present < 0) place_line(run, line, part, lines_per_part, NO_MERGE);
        return;
    }
    std::vector<std::string> refused;  // since the last usable line
    int previous = -1;
    // As many refused lines as the gap has lines are those lines in order
    // (none of them was dropped), and each is kept for its own line only.
    auto keep_gap = [&](int to) {
        const int gap = to - previous - 1;
        if (!refused.empty() && gap <= MAX_COPY_GAP) {
            const bool in_order = static_cast<int>(refused.size()) == gap;
            for (int l = previous + 1; l < to; l++) {
                const int32_t g = place_of(*run.info, part, l, lines_per_part);
                if (g < 0 || !line_is_missing(*run.info, g)) continue;
                if (in_order) {
                    keep_copy(*run.copies, g, refused[static_cast<size_t>(l - previous - 1)].c_str());
                    continue;
                }
                for (const std::string &text : refused) keep_copy(*run.copies, g, text.c_str());
            }
        }
        refused.clear();
    };
    std::string raw;
    int read_since = 0;  // lines read since the one numbered previous
    bool suspect = false;
    while (next_part_line(run, lines, line, part, lines_per_part, &present, previous + read_since + 1, &suspect)) {
        read_since++;
        raw.clear();
        int number;
        if (suspect) {
            // A damaged line naming a present line out of sequence: its
            // number may have been garbled, so it is judged as any line.
            suspect = false;
            bool merged = false;
            const LineVerdict verdict = judge_line(run, line, part, NO_MERGE, lines_per_part, merged, &raw);
            number = write_judged_line(run, line, part, lines_per_part, verdict, merged);
        } else {
            number = present >= 0 ? present : place_line(run, line, part, lines_per_part, NO_MERGE, &raw);
        }
        if (number < 0) {
            if (!raw.empty() && may_be_data_line(raw.c_str())) refused.push_back(raw);
            continue;
        }
        // A line passed over unjudged names a line already present: its
        // number, unchecked but in sequence (or the line intact), only
        // bounds the gaps the copies are kept for, and every merge checks
        // itself.
        if (number <= previous) continue;  // repeated or out of order
        keep_gap(number);
        if (!raw.empty()) {
            const int32_t g = place_of(*run.info, part, number, lines_per_part);
            if (g >= 0) keep_copy(*run.copies, g, raw.c_str());
        }
        previous = number;
        read_since = 0;
    }
    keep_gap(lines_per_part);
}

// Whether the time of a damaged header, as received (eight characters
// between the brackets), is `timestamp` with one character of its date
// (the first four hex digits: year, month, day) damaged out of the hex
// digits, every other digit as it is. A version of the original from
// another day would also have had to be saved at the same time of day to
// the two seconds. (Damage in the time of day is not forgiven: versions
// saved minutes apart differ there.)
bool time_damaged_in_its_date(const std::string &text, unsigned long timestamp) {
    if (text.size() != 8 || timestamp == 0 || timestamp > 0xFFFFFFFFul) return false;
    char expected[16];
    snprintf(expected, sizeof expected, "%08lX", timestamp);
    int damaged = 0;
    for (size_t k = 0; k < 8; k++) {
        if (toupper(static_cast<unsigned char>(text[k])) == expected[k]) continue;
        if (k >= 4 || isxdigit(static_cast<unsigned char>(text[k]))) return false;
        damaged++;
    }
    return damaged == 1;
}

// Reads "KAVRO correction: name length lines-per-part [timestamp]"; absent
// fields count as 0. Returns false for a lines-per-part value no file can
// have.
bool read_correction_header(const char *line, size_t fields, InputHeader &header) {
    char name[LINE_BUFFER] = {};
    char lines_text[LINE_BUFFER] = {};
    sscanf(after(line, fields), "%95s %ld %95s [%lx]", name, &header.length, lines_text,
           &header.timestamp);
    header.name = name;
    header.lines_per_part = lines_text[0] ? parse_hex(lines_text) : 0;
    header.lines_per_part_well_formed = strlen(lines_text) == 3 && strspn(lines_text, "0123456789abcdefABCDEF") == 3;
    // Times after 1990 have eight digits: a digit lost or added shows.
    const char *open = strchr(after(line, fields), '[');
    if (open && strnlen(open, 10) == 10 && open[9] == ']') header.time_text.assign(open + 1, 8);
    if (open) {
        int digits = 0;
        while (digits < 9 && isxdigit(static_cast<unsigned char>(open[1 + digits]))) digits++;
        const char *rest = open + 1 + digits;
        header.time_well_formed = digits == 8 && rest[0] == ']' &&
                                  (rest[1] == '\0' || rest[1] == '\n' || rest[1] == '\r');
    }
    return header.lines_per_part >= 0 && header.lines_per_part <= MAX_LINES_PER_PART;
}

// The timestamp of a part file's stop line, looked for in its last bytes
// (their lines as read_line gives them); 0 when there is none that passes
// its checks. The stream is left as it was.
constexpr size_t TAIL_SPAN_MAX = 3 * LINE_BUFFER;

// Calls on_line for each line of the stream's last `span` bytes (at most
// TAIL_SPAN_MAX) as read_line gives them (at most READ_MAX characters, CR
// LF or CR ending as "\n"), until it returns true. The stream is left as
// it was. Whether one did.
template <class OnLine>
bool find_in_tail(FILE *in, size_t span, OnLine on_line) {
    char tail[TAIL_SPAN_MAX];
    const size_t size = read_stream_tail(in, tail, std::min(span, sizeof tail));
    size_t at = 0;
    while (at < size) {
        char line[LINE_BUFFER] = {};
        size_t n = 0;
        while (n < static_cast<size_t>(READ_MAX) && at < size) {
            char c = tail[at++];
            if (c == '\r') {
                if (at < size && tail[at] == '\n') at++;
                c = '\n';
            }
            line[n++] = c;
            if (c == '\n') break;
        }
        if (on_line(line)) return true;
    }
    return false;
}

unsigned long read_part_timestamp(FILE *in) {
    unsigned long timestamp = 0;
    find_in_tail(in, FOOTER_SPAN, [&](char *line) {
        if (!begins_with(line, " stop_KV.")) return false;
        if (strchr(line, '[')) {
            char text[LINE_BUFFER] = {};
            unsigned long value = 0;
            if (line_usable(accept_stop_line(line)) && sscanf(line, " stop_KV. %95s [%lx]", text, &value) == 2)
                timestamp = value;
        }
        return true;
    });
    return timestamp;
}

// Reads a start line and what follows it up to the data lines. Returns false
// for a header that cannot be trusted.
bool read_part_header(char *line, FILE *in, const std::string &base, const char *expected,
                      InputHeader &header) {
    bool trusted = line_usable(accept_start_line(line));
    if (!trusted && expected && matches_expected_line(line, expected)) {
        snprintf(line, LINE_BUFFER, "%s\n", expected);
        trusted = true;
    }
    char words[9][LINE_BUFFER] = {};
    int fields = sscanf(after(line, 8), "%ld %95s %95s %95s %ld %95s %95s %95s %95s %95s",
                        &header.part, words[0], words[1], words[2], &header.length, words[3],
                        words[4], words[5], words[6], words[7]);
    if (fields != 10 || !trusted) return false;
    if (header.part < 1 || header.part > MAX_PARTS) return false;
    header.name = to_lower(words[2]);
    if (header.name.size() > MAX_SHORT_NAME) return false;
    header.lines_per_part = parse_hex(words[4]);
    if (header.lines_per_part < 0 || header.lines_per_part > MAX_LINES_PER_PART) return false;
    const char *marker = words[7];
    if (header.part == 1 && strlen(marker) >= 4 && marker[3] == '*') {
        char extended[LINE_BUFFER] = {};
        char long_name[MAX_LONG_NAME + 1] = {};
        const LineVerdict verdict =
            read_line(extended, READ_MAX, in) ? accept_extended_name_line(extended) : LINE_REJECTED;
        std::string from_damaged;
        if (line_usable(verdict) && sscanf(extended, "/%60[^/\n]", long_name) == 1 &&
            (verdict == LINE_INTACT || repaired_long_name_plausible(long_name, header.name)) &&
            !restored_file_name(long_name, std::string(), base).empty())
            header.long_name = long_name;
        else if (verdict == LINE_REJECTED && long_name_from_damaged(extended, &from_damaged) &&
                 repaired_long_name_plausible(from_damaged, header.name) &&
                 !restored_file_name(from_damaged, std::string(), base).empty())
            header.long_name = from_damaged;  // damaged in several places, but only around the name
        else
            header.long_name_unread = true;
    }
    header.timestamp = read_part_timestamp(in);
    return true;
}

// A metafile whose last stop line was lost holds no time; the original's
// time also travels in every correction file header and stop line. It is
// taken from a trusted one (an intact stamp, a stop line that passed its
// checks), or from two damaged headers that agree.
void take_time_if_none(CorrectionRun &run, uint32_t time, bool damaged) {
    IndexInfo &info = *run.info;
    if (info.timestamp != 0 || time == 0) return;
    if (!damaged || run.unconfirmed_time == time) info.timestamp = time;
    else if (run.unconfirmed_time == 0) run.unconfirmed_time = time;
    else run.unconfirmed_times_differ = true;
}

// Whether a correction header (line, its fields from `fields` on) ends in
// " %03X [%lX]" with the metafile's lines per part and time, what comes
// before within four characters (lost, garbled or added) of the name and
// length the writer puts there. The digits of both must be exact; of the
// four separators around them (the spaces, the brackets) two may be
// garbled or lost: they name nothing.
bool header_ends_in(const CorrectionRun &run, const char *line, size_t fields) {
    const IndexInfo &info = *run.info;
    if (info.timestamp == 0) return false;
    char lines_text[8], time_text[16];
    snprintf(lines_text, sizeof lines_text, "%03X", static_cast<unsigned>(info.lines_per_part));
    snprintf(time_text, sizeof time_text, "%lX", static_cast<unsigned long>(info.timestamp));
    std::string received = line;
    while (!received.empty() && (received.back() == '\n' || received.back() == '\r')) received.pop_back();
    if (received.size() < fields) return false;
    size_t end = received.size();  // what is left to match ends here
    int damaged = 0;
    // A separator the writer put at end - 1: as written, garbled (into a
    // character that is no hex digit, which would join the digits) or lost.
    auto separator = [&](char written) {
        if (end > fields && received[end - 1] == written) {
            end--;
            return;
        }
        damaged++;
        if (end > fields && !isxdigit(static_cast<unsigned char>(received[end - 1]))) end--;
    };
    auto digits = [&](const char *text) {
        const size_t n = strlen(text);
        if (end < fields + n || received.compare(end - n, n, text) != 0) return false;
        end -= n;
        return true;
    };
    separator(']');
    if (!digits(time_text)) return false;
    separator('[');
    separator(' ');
    if (!digits(lines_text)) return false;
    separator(' ');
    if (damaged > 2) return false;
    const std::string front = received.substr(fields, end - fields);
    const std::string written = to_upper(info.name) + " " + std::to_string(info.length);
    return edit_distance_at_most(front, written, 4) <= 4;
}

// The start line of the part file being read (in scan mode the part just
// chosen, else the one its extension names), made from the metafile's
// name, length and lines per part. False where that is not known.
long part_of_input(const CorrectionRun &run) {
    if (run.scan) return run.number - 1;
    if (equals_ignore_case(run.ext, "kav")) return 1;
    if (run.ext.size() >= 2 && (run.ext[0] == 'p' || run.ext[0] == 'P')) return parse_hex(run.ext.c_str() + 1);
    return 0;
}

long parts_of(const IndexInfo &info) {
    const int64_t lines = (int64_t{info.length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    return static_cast<long>((lines + info.lines_per_part - 1) / info.lines_per_part);
}

bool start_line_of_part(const CorrectionRun &run, char *out) {
    const IndexInfo &info = *run.info;
    if (info.lines_per_part < 1) return false;
    return expected_start_line(out, part_of_input(run), parts_of(info), to_upper(info.name), info.length,
                               info.lines_per_part);
}

// A part file whose start line cannot be used, known by its stop line
// (part_known_by_stop_line) as the part start_line_of_part names: it gets
// the metafile's header, and the stream is rewound to be read from its
// start. False where it is not so known.
bool part_known_by_its_stop_line(const CorrectionRun &run, const std::string &input, FILE *in,
                                 InputHeader &header) {
    const IndexInfo &info = *run.info;
    if (run.kind != INPUT_PARTS || info.lines_per_part < 1) return false;
    const long part = part_of_input(run);
    const long parts = parts_of(info);
    int in_part = 0;
    if (part < 1 || part > parts ||
        !part_known_by_stop_line(in, to_upper(run.base).c_str(), static_cast<int>(part), static_cast<int>(parts),
                                 info.timestamp, info.length, info.lines_per_part, &in_part))
        return false;
    header = InputHeader();
    header.name = info.name;
    header.length = info.length;
    header.lines_per_part = info.lines_per_part;
    header.timestamp = info.timestamp;
    header.part = part;
    message("'%s': no usable start line, but its stop line names it: read as part %ld of %ld.\n",
            input.c_str(), part, parts);
    return true;
}

InputOutcome read_input(CorrectionRun &run, const std::string &input, ResultCode &result) {
    IndexInfo &info = *run.info;
    FILE *in = open_input_file(input.c_str());
    if (!in) {
        message("\a\n'%s': Can't open. Break.\n", input.c_str());
        result = RESULT_CANT_OPEN;
        return INPUT_FAILED;
    }
    setvbuf(in, nullptr, _IOFBF, run_settings.io_buffer_size);
    const bool damaged = run.kind == INPUT_CORRECTIONS &&
                         std::find(run.damaged.begin(), run.damaged.end(), input) != run.damaged.end();
    const char *mark = run.kind == INPUT_CORRECTIONS ? CORRECTION_MARK : START_LINE_MARK;
    char line[LINE_BUFFER] = {};
    size_t fields = 18;  // where a correction header's fields begin
    // The start line a part file must have, from the metafile: one damaged
    // in several places is still known by it.
    char expected[LINE_BUFFER_SIZE];
    const bool known = run.kind == INPUT_PARTS && start_line_of_part(run, expected);
    InputHeader header;
    bool by_stop_line = false;
    // A damaged correction file whose header cannot be matched: only lines
    // vouched for by the part files' damaged copies are taken from it.
    const bool copies_kept = damaged && run.copies && !run.copies->of_line.empty();
    // Recovery files beside vouch too, by the whole-file check.
    auto can_vouch = [&]() { return copies_kept || (damaged && recovery_files_beside(run)); };
    bool header_lost = false;  // so is one whose header line was damaged out of sight
    for (;;) {
        if (!read_line(line, READ_MAX, in)) {
            by_stop_line = part_known_by_its_stop_line(run, input, in, header);
            if (by_stop_line) break;
            if (run.kind == INPUT_CORRECTIONS && can_vouch()) {
                // Its records are read from the top: the lines before the
                // first part line are nobody's records.
                header_lost = true;
                rewind(in);
                break;
            }
            message("\a\n'%s': invalid correction file. Break.\n", input.c_str());
            fclose(in);
            return INPUT_SKIPPED;
        }
        // A start line is also found with its first characters damaged.
        if (run.kind == INPUT_PARTS ? is_start_line(line) : begins_with(line, mark)) break;
        if (known && matches_expected_line(line, expected)) {
            snprintf(line, sizeof line, "%s\n", expected);
            break;
        }
        // So is the header of a damaged correction file, whose fields must
        // then match the metafile exactly (below).
        if (damaged) {
            fields = damaged_prefix_end(line, "KAVRO correction: ", 2);
            if (fields != std::string::npos) break;
            fields = 18;
        }
    }

    bool near_copies = false;
    if (run.kind == INPUT_CORRECTIONS) {
        // A damaged header whose fields no longer read (a character added
        // in the length) still names this version where it ends as the
        // writer wrote it (header_ends_in, below).
        if (header_lost || (!read_correction_header(line, fields, header) &&
                            !(damaged && header_ends_in(run, line, fields)))) {
            if (!can_vouch()) {
                message("\a\n'%s': invalid correction file. Break.\n", input.c_str());
                fclose(in);
                return INPUT_SKIPPED;
            }
            near_copies = true;
        }
    } else if (!by_stop_line && !read_part_header(line, in, run.base, known ? expected : nullptr, header) &&
               !(by_stop_line = part_known_by_its_stop_line(run, input, in, header))) {
        message("\a\n'%s': Header is corrupted. Break.\n", input.c_str());
        fclose(in);
        // Looking for parts itself, the run goes on with the next one.
        return run.scan ? INPUT_SKIPPED : INPUT_STOP;
    }

    if (damaged) {
        // The header is unchecked too. Its time names the version of the
        // original and its lines per part place every line: both must match
        // the metafile exactly. Name and length, which the writer always
        // takes from the original itself, may differ by damage on the way.
        // A header that ends in exactly the metafile's lines per part and
        // time, as the writer puts them, names this version wherever a
        // damage before them moved the fields (a space lost between name
        // and length): name and length may differ by damage as below.
        const bool ends_as_written = !near_copies && header_ends_in(run, line, fields);
        if (ends_as_written) {
            header.lines_per_part = info.lines_per_part;
            header.lines_per_part_well_formed = true;
            header.timestamp = info.timestamp;
            header.time_well_formed = true;
        }
        const bool time_matches = ends_as_written || info.timestamp == 0 || run_settings.force ||
                                  header.timestamp == info.timestamp ||
                                  time_damaged_in_its_date(header.time_text, info.timestamp);
        const bool names_match =
            ends_as_written ||
            (edit_distance_at_most(to_lower(header.name), to_lower(info.name), 2) <= 2 &&
             edit_distance_at_most(std::to_string(header.length), std::to_string(info.length), 2) <= 2);
        // Lines per part written in their own form and not the metafile's:
        // the sender answered a report whose number was damaged, and every
        // record carries another line's bytes under its number. Nothing of
        // it is used, whatever copies it comes close to (a file whose lines
        // look alike may bring one near them).
        if (header.lines_per_part_well_formed && header.lines_per_part != info.lines_per_part && !near_copies) {
            message("\a'%s' was written for other lines per part: skipped.\n", input.c_str());
            fclose(in);
            return INPUT_SKIPPED;
        }
        if (!near_copies && (!names_match || header.lines_per_part != info.lines_per_part || !time_matches)) {
            if (!can_vouch()) {
                message("\a'%s' is damaged and does not match the metafile: skipped.\n", input.c_str());
                fclose(in);
                return INPUT_SKIPPED;
            }
            near_copies = true;
        }
        if (near_copies) {
            message("\a'%s' is damaged and does not match the metafile: only lines that match the "
                    "part files' damaged copies are used.\n",
                    input.c_str());
            // It may be another file's: "-K" leaves it alone.
            run.skipped.push_back(input);
            header.lines_per_part = info.lines_per_part;
            header.timestamp = info.timestamp;
            header.time_well_formed = false;
            header.long_name.clear();
        }
        // Only a header whose name and length came through exactly may
        // offer its time, and only in its well-formed shape.
        if (!equals_ignore_case(header.name, info.name) || header.length != info.length ||
            !header.time_well_formed)
            header.timestamp = info.timestamp;
        header.name = info.name;
        header.length = info.length;
    }
    if (!equals_ignore_case(header.name, info.name) ||
        (header.length != 0 && header.length != info.length)) {
        message("\a\nCorrection file '%s.%s' and metafile '%s' do not refer\nto the same "
                "original file!\n",
                run.base.c_str(), run.ext.c_str(), run.metafile.c_str());
        fclose(in);
        return INPUT_SKIPPED;
    }
    if (header.timestamp != 0 && info.timestamp != 0 && header.timestamp != info.timestamp &&
        !run_settings.force) {
        message("\aWARNING! The timestamps in the metafile and the correction file\n'%s.%s' "
                "differ!\nIf you still want to go ahead with the correction, call KAVRO "
                "again\nwith the addition of the '-f' option (force usage).\nBear in mind, that "
                "this can cause irreparable damage to the metafile!\nUse at own risk.\n",
                run.base.c_str(), run.ext.c_str());
        fclose(in);
        result = RESULT_TIME_DIFFERS;
        return INPUT_FAILED;
    }
    // Only a part 1 of this very original may rename the completed file.
    if (!header.long_name.empty())
        snprintf(info.long_name, sizeof info.long_name, "%s", header.long_name.c_str());
    if (header.long_name_unread && header.long_name.empty()) run.long_name_unread = true;
    const int32_t lines_per_part =
        header.lines_per_part != 0 ? header.lines_per_part : info.lines_per_part;
    take_time_if_none(run, static_cast<uint32_t>(header.timestamp), damaged);

    run.damage = DamageGauge();
    run.repaired_lines.clear();
    run.trimmed_lines.clear();
    // A part none of whose lines is missing has nothing to give: its data
    // lines are not read.
    if (run.kind == INPUT_PARTS && !part_has_missing_lines(info, header.part, lines_per_part)) {
        message("Processing '%s'. Missing lines left: %ld      \r", input.c_str(),
                static_cast<long>(info.missing_count));
        fclose(in);
        return INPUT_READ;
    }
    if (run.kind == INPUT_PARTS) apply_part_lines(run, in, header.part, lines_per_part);
    else if (damaged) apply_damaged_correction_records(run, in, lines_per_part, input, near_copies);
    else apply_correction_records(run, in, lines_per_part);
    withdraw_repairs(run, input);
    // Copies of lines placed by a repair wait for the judgement over the
    // whole run, which may still withdraw it.
    for (auto &c : run.pending_copies) {
        if (line_is_missing(info, c.first)) keep_lasting_copy(*run.copies, c.first, c.second.c_str());
        else if (run.copies_of_placed.size() < MAX_COPIES_OF_PLACED) run.copies_of_placed.push_back(std::move(c));
    }
    run.pending_copies.clear();

    if (read_failed_on(in)) {
        fclose(in);
        result = read_error(input.c_str());
        return INPUT_FAILED;
    }
    message("Processing '%s'. Missing lines left: %ld      \r", input.c_str(),
            static_cast<long>(info.missing_count));
    fclose(in);
    return INPUT_READ;
}

// Runs the removal of obsolete files sparing the inputs this run passed
// over, so that a file of another original or one that could not be read
// is never deleted.
void remove_obsolete_keeping_skipped(CorrectionRun &run,
                                     const std::vector<std::vector<std::string>> &calls,
                                     const std::vector<int> &line_modes) {
    for (size_t i = 0; i < calls.size(); i++)
        remove_obsolete_files(run.base, run.prefix, calls[i], 0, line_modes[i], run.skipped);
}

// The metafile's stream as the file now stands, after lines written past
// it. False (after a message) when it cannot be opened again.
bool fresh_meta(CorrectionRun &run) {
    if (!run.meta_stale) return true;
    run.meta_stale = false;
    run.meta = freopen(run.metafile.c_str(), "r+b", run.meta);
    if (run.meta) return true;
    report_write_failure();
    return false;
}

// Recovery files beside the metafile rebuild what is still missing, and
// vouch for the whole file. The lines this run filled are the ones taken
// on trust: a mismatch makes them missing again. False when the file must
// not be completed.
bool use_recovery_files(CorrectionRun &run) {
    IndexInfo &info = *run.info;
    RecoverySet &set = recovery_of_run(run);
    run.recovery_files_seen = set.files_seen > 0;
    if (!recovery_set_matches(&set, info.name, info.length, info.lines_per_part)) return true;
    std::vector<uint32_t> filled(MISSING_LINE_WORDS);
    for (int w = 0; w < MISSING_LINE_WORDS; ++w) filled[w] = run.reported[w] & ~info.missing_lines[w];
    if (!fresh_meta(run)) return false;
    const RecoveryOutcome o = rebuild_from_recovery(run.meta, info, set, filled.data());
    if (o.rebuilt > 0)
        message("%ld line%s rebuilt from recovery lines.\n", static_cast<long>(o.rebuilt),
                o.rebuilt == 1 ? "" : "s");
    if (o.groups_refused > 0)
        message("\aThe recovery lines disagree with the lines received: %ld group%s not rebuilt.\n",
                static_cast<long>(o.groups_refused), o.groups_refused == 1 ? "" : "s");
    if (o.check_failed) {
        message("\aThe whole-file check (CRC-32) of the recovery files fails: %ld line%s "
                "counted as missing.\n",
                static_cast<long>(info.missing_count), info.missing_count == 1 ? "" : "s");
        return false;
    }
    if (o.checked) message("Whole-file check (CRC-32) passed.\n");
    run.whole_file_checked = o.checked;
    return true;
}

// Lines taken on the trust of the whole-file check alone, where that check
// could not be made (the file is still incomplete): missing again.
void withdraw_lines_on_trust(CorrectionRun &run) {
    if (run.on_trust.empty() || run.whole_file_checked) return;
    long withdrawn = 0;
    for (int32_t g : run.on_trust) {
        if (line_is_missing(*run.info, g)) continue;
        set_line_missing(*run.info, g);
        run.info->missing_count++;
        withdrawn++;
    }
    if (withdrawn > 0)
        message("\a%ld line%s of unmatched correction files could not be checked with the whole file: "
                "missing again.\n",
                withdrawn, withdrawn == 1 ? "" : "s");
}

// A file restored without its long name was written under its 8.3 name
// while the metafile waited for the name. Now restored under the long
// name, that copy goes, where it still holds exactly the same bytes.
void remove_copy_under_short_name(const CorrectionRun &run, const std::string &target) {
    const IndexInfo &info = *run.info;
    if (!run.kept_for_header) return;
    const std::string plain = restored_file_name(info.name, info.name, run.base);
    if (plain.empty()) return;
    const std::string earlier = run_settings.output_dir + plain;
    if (earlier == target || earlier == run.metafile || same_file(earlier.c_str(), target.c_str()) ||
        !is_regular_file(earlier.c_str()) || !same_bytes(earlier.c_str(), target.c_str()))
        return;
    if (remove_file(earlier.c_str()))
        message("'%s', the same file under its 8.3 name, removed.\n", earlier.c_str());
}

// Whether a part file's stop line, read from its last bytes, vouches for
// time: one of its lines there matches (as a damaged header-type line
// matches the line it must be) the stop line that the base name, the
// part, the number of parts and that time make. Its checks cover the time.
bool time_vouched_by_a_stop_line(const CorrectionRun &run, uint32_t time) {
    const IndexInfo &info = *run.info;
    if (time == 0 || info.lines_per_part < 1) return false;
    const long parts = parts_of(info);
    if (parts < 1 || parts > MAX_PARTS) return false;
    const std::string upper = to_upper(run.base);
    for (long part = 1; part <= parts; part++) {
        const std::string name = parts == 1 ? run.prefix + run.base + ".kav" : numbered_name(run, 'p', static_cast<int>(part));
        std::string actual;
        if (!resolve_name_case(name, actual)) continue;
        FILE *in = open_regular_file(actual.c_str());
        if (!in) continue;
        char expected[LINE_BUFFER_SIZE];
        format_stop_line(expected, upper.c_str(), static_cast<int>(part), static_cast<int>(parts), time);
        const bool vouched =
            find_in_tail(in, TAIL_SPAN_MAX, [&](char *line) { return matches_expected_line(line, expected); });
        fclose(in);
        if (vouched) return true;
    }
    return false;
}

ResultCode complete(CorrectionRun &run) {
    IndexInfo &info = *run.info;
    if (run.scan && !run.part_file_found && run.pass != PASS_FOLLOWED)
        message("None of the required files have been found.\n");
    withdraw_run_repairs(run);
    const bool trusted = write_has_failed() || use_recovery_files(run);
    withdraw_lines_on_trust(run);
    if (run.pass != PASS_FOLLOWED) message("\n");
    if (run.copies && run.kind == INPUT_CORRECTIONS && run.copies->merged > 0)
        message("%ld line%s put together from two damaged copies.\n", run.copies->merged,
                run.copies->merged == 1 ? "" : "s");
    if (run.vouched_by_copies > 0)
        message("%ld line%s taken where a part file's damaged copy vouched for %s.\n", run.vouched_by_copies,
                run.vouched_by_copies == 1 ? "" : "s", run.vouched_by_copies == 1 ? "it" : "them");
    if (run.whole_file_checked && !run.on_trust.empty())
        message("%ld line%s of unmatched correction files taken: the whole-file check vouches for %s.\n",
                static_cast<long>(run.on_trust.size()), run.on_trust.size() == 1 ? "" : "s",
                run.on_trust.size() == 1 ? "it" : "them");
    // Complete, but without the time, while a correction file waits to be
    // read (its header carries the time): that run completes the file.
    const bool time_follows = run.kind == INPUT_PARTS && run.pass == PASS_FOLLOWED && info.timestamp == 0;
    // A metafile kept for the long name, whose part 1 came again with that
    // line damaged again: kept once more, for the next answer (the file is
    // restored under its 8.3 name already).
    const bool name_again = run.kept_for_header && run.long_name_unread && strcmp(info.long_name, info.name) == 0;
    const bool done = info.missing_count == 0 && trusted && !time_follows && !name_again;
    // A write the stream could only fail at its flush would otherwise go
    // unnoticed, and the file would be completed with holes.
    bool written = run.meta && fresh_meta(run);
    written = written && fflush(run.meta) == 0 && !ferror(run.meta);
    if (done && written) written = set_stream_size(run.meta, info.length);
    if (run.meta && fclose(run.meta) != 0) written = false;
    run.meta = nullptr;
    if (!written || write_has_failed()) {
        // The block still lists every line of this run as missing, so a
        // later run can go on from this metafile.
        report_write_failure();
        return RESULT_FAILED;
    }

    // No stop line and no intact header gave the time: the file is
    // restored now, with the time one damaged header named (unchecked, so
    // only for now) or none, and the metafile stays, without missing lines,
    // while its error report asks the sender for the time.
    uint32_t time_for_now = run.unconfirmed_times_differ ? 0 : run.unconfirmed_time;
    // A stop line of the part files that the time makes vouches for it.
    if (done && info.timestamp == 0 && time_for_now != 0 && time_vouched_by_a_stop_line(run, time_for_now)) {
        info.timestamp = time_for_now;
        time_for_now = 0;
        message("The time of '%s' is taken from a damaged correction file: a part file's damaged stop line "
                "vouches for it.\n",
                info.long_name);
    }
    bool kept_for_time = false;
    if (done) {
        // Chosen now that every input has been read: none of them may be
        // replaced by the completed file.
        const std::string plain = completed_plain_name(info, run.base);
        const std::string target = run_settings.output_dir + plain;
        bool placed = false;
        if (plain.empty()) {
            message("\a\n'%s': Can't use this name for the decoded file. Break.\n",
                    plain_file_name(info.long_name).c_str());
        } else if (info.timestamp == 0 && target != run.metafile) {
            confirm_overwrite(target.c_str());
            // An older file in the way goes as replace_file removes it, even a read-only one.
            if (!is_writable(target.c_str())) make_read_write(target.c_str());
            remove_file(target.c_str());
            placed = copy_file(target.c_str(), run.metafile.c_str(), time_for_now) == 0;
            kept_for_time = placed;
        } else if (target == run.metafile) {
            if (info.timestamp == 0 && time_for_now != 0) {
                // The metafile itself becomes the file: the damaged header's time is all there is.
                info.timestamp = time_for_now;
                message("The time of '%s' is taken from a damaged correction file.\n", info.long_name);
            }
            // The original carries the metafile's name: it is already in place.
            placed = true;
            if (info.timestamp != 0) {
                if (FILE *f = fopen(target.c_str(), "r+b")) {
                    set_file_time(f, info.timestamp);
                    fclose(f);
                }
            }
        } else {
            confirm_overwrite(target.c_str());
            placed = replace_file(target.c_str(), run.metafile.c_str(), info.timestamp);
        }
        if (!placed) {
            // The metafile keeps its data and gets a block without missing
            // lines back, so that a later run completes it.
            if (FILE *f = fopen(run.metafile.c_str(), "r+b")) {
                write_index_info(f, info, INDEX_STORE);
                fclose(f);
            }
            return RESULT_FAILED;
        }
        if (run_settings.kill_obsolete) {
            // The completed file may look like one of the series (report.pdf
            // is part 0xDF of "report"): it is spared.
            run.skipped.push_back(target);
            if (run.recovery_files_seen)
                remove_obsolete_keeping_skipped(run, {{"kav", "p", "cor", "c", "err", "q"}, {"e"}}, {1, 2});
            else
                remove_obsolete_keeping_skipped(run, {{"kav", "p", "cor", "c", "err"}, {"e"}}, {1, 2});
        }
        message("\nCorrection successful! '%s', %ld bytes.\n", target.c_str(),
                static_cast<long>(info.length));
        remove_copy_under_short_name(run, target);
        replace_small_file(copies_file(run).c_str(), std::string());
        if (kept_for_time && write_error_report(info, run.base.c_str(), false) == RESULT_OK) {
            const std::string report = run_settings.output_dir + run.base;
            if (time_for_now != 0)
                message("\aThe time of '%s' came only in a damaged correction file: the file has it for now, "
                        "'%s' keeps the file's lines and '%s.err' asks the sender for the time.\n",
                        info.long_name, run.metafile.c_str(), report.c_str());
            else
                message("\aThe file's time did not arrive: '%s' keeps the file's lines and '%s.err' asks the "
                        "sender for it.\n",
                        run.metafile.c_str(), report.c_str());
        }
        return RESULT_OK;
    }

    if (run_settings.kill_obsolete) {
        if (run.kind == INPUT_PARTS) remove_obsolete_keeping_skipped(run, {{"kav", "p"}}, {0});
        else remove_obsolete_keeping_skipped(run, {{"cor", "c"}}, {0});
    }
    const ResultCode reported = write_error_report(info, run.base.c_str(), false);
    if (reported != RESULT_OK) return reported;
    if (name_again && info.missing_count == 0) {
        message("\aThe long name did not arrive again: '%s.err' asks the sender for it once more.\n",
                (run_settings.output_dir + run.base).c_str());
        return RESULT_STILL_MISSING;
    }
    if (run.kind == INPUT_CORRECTIONS && run.copies)
        store_lasting_copies(*run.copies, copies_file(run).c_str(), copies_identity(info),
                             [&](int32_t g) { return line_is_missing(info, g); });
    if (run.pass != PASS_FOLLOWED) {
        message("\nCorrection of '%s' not successful.\n", info.long_name);
        message("\n%ld corrupted line%s left.\n", static_cast<long>(info.missing_count),
                info.missing_count == 1 ? "" : "s");
    }
    return RESULT_STILL_MISSING;
}

}  // namespace

ResultCode apply_corrections(const char *name, InputKind input_kind, CorrectionPass pass,
                             DamagedCopies *copies) {
    if (!run_index_info) return RESULT_NO_MEMORY;
    CorrectionRun run;
    run.copies = copies;
    run.name = name;
    run.kind = input_kind;
    run.pass = pass;
    run.info = run_index_info;
    path_parts = split_path(run.name);
    run.prefix = dir_prefix(path_parts);
    run.base = to_lower(path_parts.name);
    run.ext = path_parts.ext.empty() ? std::string() : path_parts.ext.substr(1);
    run.scan = input_kind == INPUT_PARTS && equals_ignore_case(run.ext, "kmf");
    run.metafile = run_settings.output_dir + metafile_name(run.base);

    // The metafile is read and written in place; it is not one of the
    // run's inputs, which nothing may replace.
    run.meta = is_regular_file(run.metafile.c_str()) ? fopen(run.metafile.c_str(), "r+b") : nullptr;
    if (!run.meta) {
        message("\a\n'%s': Can't open. Break.\n", run.metafile.c_str());
        return RESULT_CANT_OPEN;
    }
    IndexInfo &info = *run.info;
    if (read_index_info(run.meta, info) != 0 || !index_info_usable(info, run.base)) {
        message("\aInvalid index info.\n");
        fclose(run.meta);
        return RESULT_CORRUPT;
    }
    run.reported.assign(info.missing_lines, info.missing_lines + MISSING_LINE_WORDS);
    if (input_kind == INPUT_CORRECTIONS) {
        // The copies earlier correction files left of lines still missing.
        if (!run.copies) run.copies = &run.own_copies;
        load_lasting_copies(*run.copies, copies_file(run).c_str(), copies_identity(info),
                            [&](int32_t g) { return g < MAX_GLOBAL_LINES && line_is_missing(info, g); });
    }
    if (run.scan) write_index_info(nullptr, info, INDEX_MARK_PARTS);
    if (pass != PASS_CONTINUED) message("\n-------------\nCorrecting...\n-------------\n\n");

    run.kept_for_header = info.missing_count == 0;
    // A metafile kept for the long name or the time reads its inputs until
    // they have brought both.
    auto header_wanted = [&]() {
        return run.kept_for_header && (info.timestamp == 0 || strcmp(info.long_name, info.name) == 0);
    };
    while (info.missing_count != 0 || header_wanted()) {
        std::string input;
        ResultCode result = RESULT_OK;
        Choice choice = choose_next(run, input, result);
        if (choice == CHOICE_NONE) break;
        if (choice == CHOICE_FAIL) {
            fclose(run.meta);
            return result;
        }
        InputOutcome outcome = read_input(run, input, result);
        if (write_has_failed()) break;  // complete() reports it
        if (outcome == INPUT_FAILED) {
            fclose(run.meta);
            return result;
        }
        if (outcome == INPUT_READ) {
            if (run.scan && run_settings.kill_obsolete) remove_file(input.c_str());
        } else {
            run.skipped.push_back(input);
            if (outcome == INPUT_STOP) break;
        }
    }
    return complete(run);
}
