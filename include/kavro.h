/* kavro: carries files through line-based store-and-forward text networks.
 *
 * The library exports a single entry point. A host passes one writable,
 * zero-terminated command string (the words a user would type); the call
 * runs that command to completion on the calling thread and returns its
 * result code (0 on success). The string is split in place: afterwards the
 * buffer holds the argument pieces separated by zero bytes.
 *
 * Not reentrant and not thread-safe: one call at a time per process.
 * Messages go to the file "kavro.out" in the root directory (or, with
 * option -Q, in the current directory).
 */
#ifndef KAVRO_H
#define KAVRO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KAVRO_BUILDING_LIBRARY)
#    define KAVRO_EXPORT __declspec(dllexport)
#  else
#    define KAVRO_EXPORT __declspec(dllimport)
#  endif
#else
#  define KAVRO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT int32_t Do_kavro(char *command);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_H */
