#pragma once
// Finding the fixed text at the start of a line that may have been damaged.

#include <cstddef>
#include <string>

// When the start of text is prefix with at most max_edits characters lost,
// garbled or added, the length of that start of text (where what follows
// the prefix begins); otherwise std::string::npos. The closest match wins.
size_t damaged_prefix_end(const std::string &text, const std::string &prefix, int max_edits);

// The number of characters lost, garbled or added that turn a into b, or
// max + 1 when it is more than max.
int edit_distance_at_most(const std::string &a, const std::string &b, int max);
