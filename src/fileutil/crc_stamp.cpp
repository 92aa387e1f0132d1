#include "fileutil/crc_stamp.h"

#include <cstdio>
#include <cstring>

#include "codec/crc.h"
#include "runtime/run_state.h"
#include "fileutil/file_ops.h"
#include "fileutil/stream_io.h"

namespace {
constexpr int LINE_MAX = 80;

bool begins_with(const char *line, const char *text) {
    return strncmp(line, text, strlen(text)) == 0;
}

bool ends_line(const char *piece) {
    size_t n = strlen(piece);
    return n > 0 && piece[n - 1] == '\n';
}

// Both calls leave the file closed.
ResultCode region_not_found(FILE *f, const char *text, const char *name) {
    message("\n\aCan't calculate CRC\nString '%s' not found in '%s'.\nBreak.\n", text, name);
    fclose(f);
    return RESULT_CORRUPT;
}
}  // namespace

ResultCode crc_stamp(const char *name, const char *start_text, const char *end_text,
                     StampMode mode) {
    // Only regular files: a directory would read as an endless error.
    FILE *f = open_regular_file(name, mode == STAMP_WRITE ? "r+b" : "rb");
    if (!f) {
        message("\a\n'%s': Can't open. Break.\n", name);
        return RESULT_CANT_OPEN;
    }
    // Lines longer than 80 characters arrive in pieces; only a piece that
    // begins a line can be the start or the end line, so that the rest of
    // a long line (a header line ending in "00", say) never ends the region.
    char line[LINE_MAX + 1];
    bool piece_begins_line = true;
    bool next_begins_line = true;
    for (;;) {
        if (!read_line(line, LINE_MAX, f)) return region_not_found(f, start_text, name);
        piece_begins_line = next_begins_line;
        next_begins_line = ends_line(line);
        if (piece_begins_line && begins_with(line, start_text)) break;
    }
    uint16_t crc = 0;
    for (;;) {
        size_t n = strlen(line);
        // Each delivered piece enters as its text and one line feed; the
        // final character of the piece (its "\n", or the 80th character)
        // is replaced by that line feed.
        for (size_t i = 0; i + 1 < n; i++) crc = crc_update(crc, static_cast<uint8_t>(line[i]));
        if (n > 0) crc = crc_update(crc, '\n');
        if (piece_begins_line && begins_with(line, end_text)) break;
        if (!read_line(line, LINE_MAX, f) || (line[0] == '\0' && feof(f)))
            return region_not_found(f, end_text, name);
        piece_begins_line = next_begins_line;
        next_begins_line = ends_line(line);
    }
    if (mode == STAMP_WRITE) {
        // Switching from reading to writing needs a positioning call.
        long position = ftell(f);
        fseek(f, position, SEEK_SET);
        fprintf(f, "CRC %04X", crc);
        fclose(f);
        return RESULT_OK;
    }
    char stamp[LINE_MAX + 1];
    bool found = read_line(stamp, LINE_MAX, f) != nullptr && begins_with(stamp, "CRC ");
    fclose(f);
    if (!found) {
        message("\n'%s': no CRC found.\n(File may be corrupted or from version earlier than "
                "KAVRO v1.5)\n",
                name);
        return RESULT_NO_CRC;
    }
    if (parse_hex(stamp + 4) != static_cast<int32_t>(crc)) {
        message("\a\n'%s' is corrupted.\n", name);
        return RESULT_CORRUPT;
    }
    return RESULT_OK;
}
