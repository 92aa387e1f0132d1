#pragma once
// The name a restored file takes in the output directory. Both the decoder
// and the correction applier restore files under names received from
// outside, so they share one rule.

#include <string>

// The metafile of a base name, and the temporary name the decoder builds it
// under: {base}.kmf and {base}.kmf.tmp.
std::string metafile_name(const std::string &lower_base);
std::string temporary_metafile_name(const std::string &lower_base);

// The plain name for a file restored from the parts or metafile of
// lower_base: the received long name cut to its last component by the
// separators of this platform; when that cannot be used, the received short
// name made safe (lower case 8.3). A name cannot be used when it is empty,
// one of the run's own files (message file, file list, temporary file), the
// metafile or its temporary name (the short name alone may be the metafile's
// own name: the file is then completed in place), held in the output
// directory by anything but a plain file, or a file this run has read.
// Returns an empty text when neither name can be used.
std::string restored_file_name(const std::string &long_name, const std::string &short_name,
                               const std::string &lower_base);
