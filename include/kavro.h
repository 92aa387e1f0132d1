/* kavro: carries files through line-based store-and-forward text networks.
 *
 * A call runs one command to completion on the calling thread and returns
 * its result code (KAVRO_RESULT_OK on success). A command is the words a
 * user would type: a file name and options, as described in kavro(1).
 *
 * ONE CALL AT A TIME PER PROCESS. The library keeps the state of the
 * running command in process-wide storage: calls must not overlap, neither
 * from two threads nor by calling kavro from inside a message callback.
 * Calls made one after another are independent.
 *
 * The library never ends its host: every failure, also a full disk or an
 * empty file to encode, is returned as a result code.
 */
#ifndef KAVRO_H
#define KAVRO_H

#include <stdint.h>

/* KAVRO_CALL is the calling convention of the entries: that of the Windows
 * API (__stdcall) on 32-bit Windows, the platform's own elsewhere. Hosts
 * that declare an entry themselves (LoadLibrary/GetProcAddress) must use it. */
#if defined(_WIN32)
#  define KAVRO_CALL __stdcall
#  if defined(KAVRO_BUILDING_LIBRARY) || defined(KAVRO_STATIC)
     /* kavro.dll's module-definition file names its exports, undecorated;
        __declspec(dllexport) would add the decorated names (Do_kavro@4). */
#    define KAVRO_EXPORT
#  else
#    define KAVRO_EXPORT __declspec(dllimport)
#  endif
#else
#  define KAVRO_CALL
#  define KAVRO_EXPORT __attribute__((visibility("default")))
#endif

/* Result codes. The tool exits with the same numbers. */
#define KAVRO_RESULT_OK 0               /* the command did its work (also the help text) */
#define KAVRO_RESULT_FAILED 1           /* an output could not be written (disk full, ...),
                                           a selected part beyond the last, a wrong length */
#define KAVRO_RESULT_CANT_OPEN 2        /* a file the command needs is missing or unreadable */
#define KAVRO_RESULT_NO_START_LINE 3    /* a part file holds no start line */
#define KAVRO_RESULT_WRONG_PART 4       /* a part file holds another part than its name says */
#define KAVRO_RESULT_BAD_HEADER 5       /* a start line is corrupted or disagrees */
#define KAVRO_RESULT_CORRUPT 7          /* a CRC stamp, error report, correction file or
                                           metafile is invalid */
#define KAVRO_RESULT_TOO_MANY_PARTS 8   /* more than 255 parts */
#define KAVRO_RESULT_BIT8_STRIPPED 9    /* the part files lost the top bit of their bytes */
#define KAVRO_RESULT_INCOMPLETE 11      /* decoded with lines missing: metafile and error
                                           report written */
#define KAVRO_RESULT_REPORTS_DIFFER 13  /* two error reports describe different files */
#define KAVRO_RESULT_NO_FILE_LIST 14    /* the file list could not be created */
#define KAVRO_RESULT_SIZE_DIFFERS 15    /* the original file's length differs from the report */
#define KAVRO_RESULT_STILL_MISSING 16   /* corrections applied, lines still missing */
#define KAVRO_RESULT_TIME_DIFFERS 18    /* metafile and correction file times differ (-F) */
#define KAVRO_RESULT_EMPTY_FILE 20      /* a file of length 0 cannot be encoded */
#define KAVRO_RESULT_NO_MEMORY 21       /* not enough memory to start the command */

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the command in `command`, a writable zero-terminated string of words
 * separated by spaces; double quotes group words ("my file.zip").
 * The string is split IN PLACE: afterwards the buffer holds the words
 * separated by zero bytes, so it must be writable (not a string literal):
 *     char command[] = "file.zip -sp 3";
 *     int32_t result = Do_kavro(command);
 * Messages go to the file kavro.out in the root directory of the current
 * drive ("/kavro.out" on POSIX systems), or, when it cannot be created, in
 * the current directory; with option -Q to kavro.out in the current
 * directory. The file is created anew by every call. A null command runs
 * as the empty command. */
KAVRO_EXPORT int32_t KAVRO_CALL Do_kavro(char *command);

/* Receives one message as it is written: a zero-terminated text whose line
 * ends are "\n" (a text ending in "\r" is a progress line that the next one
 * overwrites on a terminal). */
typedef void(KAVRO_CALL *kavro_message_fn)(void *context, const char *text);

/* Runs the command given as argc words already split (none of them null; no
 * program name in front), the list Do_kavro makes from its string; nothing is changed. Every
 * message goes to on_message, with context, as it is written; no message
 * file is opened (option -Q has no effect). A null on_message drops the
 * messages. Returns the result code. */
KAVRO_EXPORT int32_t KAVRO_CALL kavro_run(int argc, const char *const *argv,
                                          kavro_message_fn on_message, void *context);

/* The library's version, as "major.minor.patch". */
KAVRO_EXPORT const char *KAVRO_CALL kavro_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_H */
