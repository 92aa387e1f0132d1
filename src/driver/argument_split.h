#pragma once
// Splitting the host's command string into an argument list, in place.
// The only separator is the space; a double quote groups words.

#include <vector>

// Pass 1: replaces every separating space of command by a zero byte.
// A double quote opens a region that runs to the next double quote (or to
// the end of the string); spaces inside it do not separate, and a quote
// right after a closing quote does not open a new region. Returns the
// number of arguments: separating spaces + 1, so always at least 1.
int mark_separators(char *command);

// Passes 2 and 3, after mark_separators: stores the start of each of the
// count arguments in list (room for count pointers), then unquotes every
// argument that begins with a double quote (it becomes the text up to the
// next quote; anything after that quote is dropped). Quotes inside an
// argument that does not begin with one stay.
void collect_arguments(char *command, int count, char **list);

// All three passes; the pointers point into command.
std::vector<char *> split_command(char *command);
