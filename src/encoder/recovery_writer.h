#pragma once
// Recovery files {stem}.q01, {stem}.q02, ... written beside the parts with
// "-FEC n": checked lines from which a receiver rebuilds lost data lines
// without asking the sender again.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/line_format.h"
#include "codec/recovery_lines.h"
#include "encoder/upload_decoration.h"
#include "erasure/recovery_encoder.h"
#include "runtime/result_codes.h"

struct RecoveryFilesJob {
    const char *input_name;  // the file being encoded
    int percent;             // 1..100
    int32_t length;
    uint32_t timestamp;
    int32_t lines_per_part;
    std::string short_name;  // the 8.3 name of the start lines (upper case)
    std::string long_name;   // the long name of part 1
    std::string out_stem;    // the part files' path without extension
    const Decoration *decoration;
};

// The descriptor of the job's recovery files (all but the CRC, which needs
// the input read). False when the job's values are out of range.
bool plan_recovery_files(const RecoveryFilesJob &job, RecoveryDescriptor &d);

// stem + ".q" + file as two lower-case hex digits.
std::string recovery_file_name(const std::string &stem, int file);

// The recovery lines and the CRC-32 computed from the bytes the encoder
// reads for the parts, so that the input is read once. Points into its own
// storage: not to be copied.
struct RecoveryFeed {
    RecoveryEncoder encoder;
    bool started = false;
    uint32_t crc = 0;
    int64_t fed = 0;  // bytes taken
    uint8_t carry[LINE_DATA_BYTES];  // the start of a symbol not yet complete
    size_t carry_used = 0;
};

// Prepares *feed for the job's recovery lines; false for a job out of range.
bool begin_recovery_feed(const RecoveryFilesJob &job, RecoveryFeed *feed);

// Takes the next n bytes of the file, in file order from its start.
void feed_recovery_bytes(RecoveryFeed *feed, const uint8_t *bytes, size_t n);

// Releases the storage.
void end_recovery_feed(RecoveryFeed *feed);

// Computes the recovery lines and the file's CRC-32, from feed when it took
// exactly the file's bytes, else by reading the input again from its start,
// and writes every recovery file (each through the overwrite step, with the
// decoration of kind 'q'). RESULT_OK, or RESULT_FAILED after its message
// when the input changed or a write failed; every file begun is appended
// to *written. feed may be null.
ResultCode write_recovery_files(const RecoveryFilesJob &job, RecoveryFeed *feed,
                                std::vector<std::string> *written);
