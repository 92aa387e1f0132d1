#pragma once
// The small platform layer: every operating-system service the system uses
// beyond standard C streams. The rest of the code reaches the file system
// only through these functions and <cstdio>. The layer depends on nothing
// else of ours.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Path separator written between a directory and a name.
extern const char PATH_SEPARATOR;

// True for every character that separates directories on this platform.
bool is_path_separator(char c);

// True for every character that ends a directory or drive part of a name
// on this platform: only '/' on POSIX; '/', '\\' and ':' on Windows. A name
// received from outside keeps what follows the last of them.
bool is_name_separator(char c);

// Length of the drive ("X:") at the start of a path; 0 where there are none.
size_t drive_length(const std::string &path);

// The message file in the root directory of the current drive.
const char *root_message_file();

// Directory search: the first ordinary file (no directory, no hidden file)
// in directory dir (empty: the current directory) whose name matches
// pattern, with the wildcards '*' and '?', compared without regard to case.
// An exact match is preferred, otherwise the first match in name order.
// Stores the name as the directory holds it.
bool find_first_file(const std::string &dir, const std::string &pattern, std::string &found);

// Every such file of dir that matches pattern, sorted by name.
std::vector<std::string> list_files(const std::string &dir, const std::string &pattern);

// The path itself when it exists; otherwise, where the file system is
// case-sensitive, the path of an entry of the same directory whose name
// differs only in letter case. Returns false when neither exists.
bool resolve_name_case(const std::string &path, std::string &actual);

bool path_exists(const char *name);   // file or directory
// True when both names exist and lead to one and the same file (through
// another spelling, letter case, a link), false otherwise.
bool same_file(const char *a, const char *b);

// Which file a name or an open stream stands for: equal identities are the
// same file, whatever its names. False when it cannot be told.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
};
bool file_identity(const char *name, FileIdentity *id);
bool stream_identity(FILE *stream, FileIdentity *id);
inline bool same_identity(const FileIdentity &a, const FileIdentity &b) {
    return a.volume == b.volume && a.index == b.index;
}
bool is_regular_file(const char *name);
bool is_directory(const char *name);
bool is_writable(const char *name);
void make_read_write(const char *name);
bool remove_file(const char *name);
bool rename_file(const char *from, const char *to);

// Sets the size of an open stream's file: cuts it or extends it with zeros.
// The stream is flushed first.
bool set_stream_size(FILE *stream, int64_t size);

// The last bytes of an open stream's file (at most size of them) into
// buffer, for a look at its end before it is read from the start: the
// stream's position, buffer and state are as before. Returns how many were
// read, 0 when none could be.
size_t read_stream_tail(FILE *stream, void *buffer, size_t size);

// Writes n bytes at offset of the file open as stream, in one call where
// the system allows, past the stream: for many small writes scattered over
// a file. The stream must hold no unwritten bytes before, and is then
// stale (its position and read-ahead no longer the file's): it must be
// reopened (freopen) before it is read or written again, or closed.
bool write_at(FILE *stream, int64_t offset, const void *data, size_t n);
// Reads n bytes at offset the same way, past the stream (which must hold
// no unwritten bytes, and is stale afterwards as after write_at). False
// unless all n bytes could be read.
bool read_at(FILE *stream, int64_t offset, void *buffer, size_t n);

// Modification time of an open stream's file as a packed local date and
// time, and setting it (the stream is flushed first).
bool get_stream_time(FILE *stream, uint32_t &packed);
bool set_stream_time(FILE *stream, uint32_t packed);

// Conversions between packed local times and calendar times; 0 for a time
// the packed form cannot hold.
uint32_t pack_file_time(time_t t);
time_t unpack_file_time(uint32_t packed);

// Opens a file for writing as text: every "\n" written becomes CR LF,
// whatever the platform. mode is "w" or "a".
FILE *open_text_output(const char *name, const char *mode = "w");

// Writes n bytes to a stream from open_text_output as they stand, without
// turning "\n" into CR LF: for text that already has the line ends the file
// must hold. What was written to the stream before goes first (the stream
// is flushed). False when the stream is not one of open_text_output's or a
// write fails; the stream's own error state does not show such a failure.
bool write_text_verbatim(FILE *stream, const void *bytes, size_t n);

bool is_terminal(FILE *stream);

// Asks the system to back a large block of memory that is about to be
// written with large pages where it can (fewer page faults). Changes
// nothing the program sees; does nothing where there is no such thing.
void advise_large_pages(void *block, size_t size);
