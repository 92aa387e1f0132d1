#pragma once
// Recovery files {stem}.q01, {stem}.q02, ... written beside the parts with
// "-FEC n": checked lines from which a receiver rebuilds lost data lines
// without asking the sender again.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/recovery_lines.h"
#include "encoder/upload_decoration.h"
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

// Reads the input once more from its start, computes the recovery lines and
// the file's CRC-32, and writes every recovery file (each through the
// overwrite step, with the decoration of kind 'q'). RESULT_OK, or
// RESULT_FAILED after its message when the input changed or a write failed;
// every file begun is appended to *written.
ResultCode write_recovery_files(const RecoveryFilesJob &job, std::vector<std::string> *written);
