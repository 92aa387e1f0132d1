#pragma once
// Whether a received line may be trusted: every reader of part files,
// correction files and stop lines goes through here, so that a line whose
// bytes may be wrong is never used.

#include <cstdint>

#include "codec/line_shape.h"

// What a reader may do with a line.
enum LineVerdict {
    LINE_INTACT,    // both checks pass as received
    LINE_REPAIRED,  // one single-character repair explains the damage; the buffer holds it
    // As LINE_REPAIRED, for a line that arrived one character too long: its
    // repair removed one added character, one trial at each of 68 places
    // where the others try some 15,000 characters and places. A line
    // damaged in several places passes such a wrong repair about once in
    // ten million tries, so it stands whatever the damage gauge says.
    LINE_TRIMMED,
    LINE_REJECTED,  // not to be trusted: count the line as missing
};

inline bool line_repaired(int verdict) { return verdict == LINE_REPAIRED || verdict == LINE_TRIMMED; }

// The checks alone, without repair: the first 69 characters of a data line
// all in the alphabet with data check and line check passing; a header-type
// line with header check and line check passing. Both read 69 bytes of the
// buffer whatever it holds (as do the shapes): it must have at least 70.
bool data_line_intact(const char *line);
bool header_line_intact(char *line);

// A data line is intact when its first 69 characters are all in the
// alphabet and both its data check and its line check pass. Otherwise the
// repair of rebuild_line is tried. line: as read_line delivers it, in a
// buffer of at least 81 bytes. With block, the 62 bytes of a line that is
// not rejected are decoded into it.
LineVerdict accept_data_line(char *line, uint8_t *block = nullptr);

// accept_data_line for a line known not to be intact as received.
LineVerdict accept_damaged_data_line(char *line, uint8_t *block = nullptr);

inline bool line_usable(LineVerdict verdict) { return verdict != LINE_REJECTED; }

// Whether the repairs among the data lines of one file (a part, a
// correction file) can be trusted. A repair explains a line by one changed
// character; a line changed in several places passes a wrong repair about
// once in 10^5 tries. Such lines are almost always refused, so the refused
// lines of a file count its lines damaged in several places: where they
// are many against the repaired ones (at 1 % of the characters damaged, one
// for every two repairs) the risk of a wrong repair is no longer negligible,
// and the repaired lines of that file count as missing. Two refused lines
// pass free, so that a short file is not condemned by chance. Only refused
// lines that may have been data lines count (a stop line, a blank line or
// text added on the way says nothing of the damage).
struct DamageGauge {
    long repaired = 0;
    long refused = 0;

    void count(LineVerdict verdict, const char *line);
    bool repairs_trusted() const;
    // The same over every file of one run, where the counts are larger and
    // the damage of the channel shows more surely.
    bool repairs_trusted_in_run() const;
    // Whether lines trimmed of one added character are (in a file or a run).
    bool trims_trusted() const;
    void add(const DamageGauge &other) {
        repaired += other.repaired;
        refused += other.refused;
    }
};

// The three header-type lines. Each is trusted when its header check and its
// line check pass; otherwise a repair is tried (rebuild_header_line) that
// must also keep the shape the encoder gives such a line: fixed text and
// well-formed fields, and for a start line a character count that agrees
// with its part, parts, length and lines per part. A start line damaged only
// in its line check is taken when its shape and header check vouch for it.
LineVerdict accept_start_line(char *line);
LineVerdict accept_extended_name_line(char *line);
LineVerdict accept_stop_line(char *line);

// The shapes, on the first 66 characters (the header check and line check
// are not looked at).
bool start_line_shape(const char *line);
bool extended_name_line_shape(const char *line);
bool stop_line_shape(const char *line);

// A start (stop) line is known by its first seven (eight) characters,
// " go_KV." (" stop_KV"). A line of about the right length that does not
// begin so may be one whose first characters were damaged: when
// accept_start_line (accept_stop_line) repairs it, the buffer holds the
// repaired line and the result is true.
bool is_start_line(char *line);
bool is_stop_line(char *line);
