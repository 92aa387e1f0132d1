#pragma once
// A watch over every file the code under test names. The target is linked
// with -Wl,--wrap for the file calls the library makes (fopen, freopen,
// opendir, open, unlink, remove, rename, chmod, truncate, mkdir, rmdir), so
// each call of any object in the program passes through fuzz_files.cpp
// first. While a watch is on, a call whose path lies outside the watched
// directory, or that names the root message file, ends the process with
// the call and the path on stderr: a finding, with the stack of the call.
//
// Paths are judged by their text, resolved against the current directory
// without following links (the watched directories hold none), so that a
// call is caught even when it fails. An empty path names nothing and passes.

#include <string>

// From now on every watched call must stay inside dir (an absolute path as
// getcwd names it). With reads_too clear, only calls that create, change or
// remove a file are judged; opening for reading and listing may go anywhere.
void watch_files(const std::string &dir, bool reads_too);

// Ends the watch.
void unwatch_files();

// False when the program was linked without the wrappers (a linker without
// --wrap): the watch then sees nothing.
bool file_watch_available();
