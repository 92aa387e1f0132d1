#pragma once
// File existence, the overwrite step, replacing and copying files, clean-up
// and packed modification times of open files.

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/result_codes.h"

int file_missing(const char *name);       // 1 when nothing of that name exists

// Opens a file the run reads. Only a regular file is opened: a directory
// would read as an endless error and a FIFO would block. The name is
// remembered, so that no output of the run can later be this file.
// Returns null when the file is missing, not a regular file or cannot be
// opened; the caller reports it.
FILE *open_input_file(const char *name, const char *mode = "rb");

// The same without remembering the name: for a file only tested here (a
// CRC stamp) and read as an input by the code that goes on with it.
FILE *open_regular_file(const char *name, const char *mode = "rb");

// True when path names (by file identity: any spelling, letter case or
// link) a file this run has opened for reading.
bool is_run_input(const char *path);

// For an output about to be created or replaced: when it is a file the run
// reads, prints "\a'%s' is read by this run and is not overwritten.
// Break.\n" and returns true.
bool refuse_overwriting_input(const char *path);

// True when a stream stopped on a read error rather than at its end; the
// caller ends its run with RESULT_CANT_OPEN after read_error().
bool read_failed_on(FILE *stream);
ResultCode read_error(const char *name);
int confirm_overwrite(const char *name);  // announces an existing file; 0
// Moves source to target (removing an old target first, even a read-only
// one), by rename or, across file systems, by copy; sets the time when it is
// not 0. False when the source could not be moved: it then stays in place.
bool replace_file(const char *target, const char *source, uint32_t time);
// 0, or RESULT_CANT_OPEN (source unreadable), or RESULT_FAILED after
// "Fatal error. Can't write" (a partial target is removed).
int copy_file(const char *target, const char *source, uint32_t time);
// Whether two regular files hold the same bytes (false when either cannot be read).
bool same_bytes(const char *a, const char *b);
// A regular file of at most `most` bytes, whole; false for none or a larger one.
bool read_small_file(const char *path, size_t most, std::string &out);
// Writes bytes as the whole file at path (removed again where the write
// fails); empty bytes remove the file.
bool replace_small_file(const char *path, const std::string &bytes);
void close_and_remove(FILE *first, FILE *second, const char *name);
uint32_t get_file_time(FILE *stream);
void set_file_time(FILE *stream, uint32_t time);
