#pragma once
// The name a restored file takes in the output directory. Both the decoder
// and the correction applier restore files under names received from
// outside, so they share one rule.

#include <string>

// The metafile of a base name, and the temporary name the decoder builds it
// under: {base}.kmf and {base}.kmf.tmp.
std::string metafile_name(const std::string &lower_base);
std::string temporary_metafile_name(const std::string &lower_base);
// Damaged copies of missing lines that correction files brought, kept
// beside the metafile for the next round trip.
std::string copies_file_name(const std::string &lower_base);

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

// The 8.3 name the encoder makes of a long name, in upper case as start
// lines give it.
std::string encoder_short_name(const std::string &long_name);

// Whether a long name read from an extended-filename line that did not
// arrive intact may be taken. One character's repair of a line damaged in
// two places passes both of its checks (some 23 bits) about once in 2,000
// tries, and the name's bytes are free: so the name must also give the 8.3
// name the start line carries (the encoder makes that one from it), and
// where it holds bytes above 127 they must be UTF-8. A name refused here
// costs only the long name: the file is restored under its short name.
bool repaired_long_name_plausible(const std::string &long_name, const std::string &short_name);
