#pragma once
// File existence, the overwrite step, replacing and copying files, clean-up
// and packed modification times of open files.

#include <cstdint>
#include <cstdio>

int file_missing(const char *name);       // 1 when nothing of that name exists
int confirm_overwrite(const char *name);  // announces an existing file; 0
// Moves source to target (removing an old target first, even a read-only
// one), by rename or, across file systems, by copy; sets the time when it is
// not 0. False when the source could not be moved: it then stays in place.
bool replace_file(const char *target, const char *source, uint32_t time);
// 0, or RESULT_CANT_OPEN (source unreadable), or RESULT_FAILED after
// "Fatal error. Can't write" (a partial target is removed).
int copy_file(const char *target, const char *source, uint32_t time);
void close_and_remove(FILE *first, FILE *second, const char *name);
uint32_t get_file_time(FILE *stream);
void set_file_time(FILE *stream, uint32_t time);
