#pragma once
// Names the encoder and the correction writer share: the long name that
// part 1 carries to the receiver, and the stem "-U" gives the output files.

#include <string>

// The path and base name "-U" gives the output files; when the "-U" value
// names only a directory, the files keep their base name in it.
std::string renamed_stem(const std::string &base);

// The long name carried in part 1: name and extension, cut to 60
// characters (with its message when cut), and with every 0xB0 0xB1 pair
// broken so the receiver's header check cannot move into the name.
std::string make_long_name(const std::string &name, const std::string &ext);

// The same long name without any message.
std::string cut_long_name(const std::string &name, const std::string &ext);
