#pragma once
// Reduction of names to safe lower-case 8.3 short names.

#include <string>

// Lower-cases A..Z and replaces every unsafe character by '_', in place.
void sanitize_name(std::string &text);

// base: name without extension; extension: with its leading dot or empty.
// Afterwards base holds at most 8 and extension at most 3 safe characters
// (the dot dropped).
void make_short_name(std::string &base, std::string &extension);
