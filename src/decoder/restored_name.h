#pragma once
// The names a restored file may take in the output directory. Both the
// decoder and the correction applier restore files under names received
// from outside, so they share one rule.

#include <string>

// True for a plain name the restored file must not take: an empty one, the
// run's own files (message file, file list, temporary file), with "-K" the part, report and
// correction files of lower_base (deleted right after the restore), and a
// name held in the output directory by anything but a plain file.
bool unusable_restored_name(const std::string &plain, const std::string &lower_base);
