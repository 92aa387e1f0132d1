#pragma once
// Choosing the one mode a command runs, from its options and the file
// name's extension, and calling it.

#include <string>

#include "driver/options.h"
#include "runtime/result_codes.h"

enum Mode {
    MODE_EXTRACT,              // log extraction
    MODE_ENCODE,               // encoding (the correction writer for an error report)
    MODE_AUTOMATIC,            // decode, then apply corrections
    MODE_CORRECT_PARTS,        // -C: fill the metafile from part files
    MODE_JOIN,                 // -J on an error report
    MODE_CORRECT_CORRECTIONS,  // apply a correction file
    MODE_RECREATE_REPORT,      // error report from a metafile
};

// The first matching rule decides. ext: the completed name's extension
// with its dot (empty when none), compared without regard to case;
// file_exists only matters when ext is empty; sysop: run_settings.sysop.
Mode choose_mode(const CommandOptions &options, const std::string &ext, bool file_exists,
                 bool sysop);

// Chooses the mode for completed_name (whose extension is ext) and runs it.
// An empty second positional argument is passed on as none.
ResultCode dispatch_mode(const CommandOptions &options, const std::string &completed_name,
                         const std::string &ext);
