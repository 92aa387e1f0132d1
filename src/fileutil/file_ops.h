#pragma once
// File existence, the overwrite step, replacing and copying files, clean-up
// and packed modification times of open files.

#include <cstdint>
#include <cstdio>

int file_missing(const char *name);       // 1 when nothing of that name exists
int confirm_overwrite(const char *name);  // announces an existing file; 0
void replace_file(const char *target, const char *source, uint32_t time);
int copy_file(const char *target, const char *source, uint32_t time);
void close_and_remove(FILE *first, FILE *second, const char *name);
uint32_t get_file_time(FILE *stream);
void set_file_time(FILE *stream, uint32_t time);
