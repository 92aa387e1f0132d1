/* A Windows host that binds kavro.dll as programs in any language do:
 * LoadLibrary, GetProcAddress by the undecorated name, and the entry
 * declared in the Windows API's calling convention, without kavro.h.
 *
 *     kavro_dll_host <kavro.dll> "<command>"
 *
 * passes the command to Do_kavro in a writable buffer, prints
 * "result <n>" and exits with the result (100 and up: the DLL or its entry
 * could not be had). */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t(__stdcall *DoKavroFn)(char *);

int main(int argc, char **argv) {
    HMODULE library;
    DoKavroFn entry;
    char *command;
    int32_t result;

    if (argc != 3) {
        fprintf(stderr, "usage: kavro_dll_host <kavro.dll> \"<command>\"\n");
        return 100;
    }
    library = LoadLibraryA(argv[1]);
    if (!library) {
        fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 101;
    }
    entry = (DoKavroFn)(void (*)(void))GetProcAddress(library, "Do_kavro");
    if (!entry) {
        fprintf(stderr, "%s has no entry Do_kavro\n", argv[1]);
        return 102;
    }
    /* Do_kavro splits its argument in place. */
    command = (char *)malloc(strlen(argv[2]) + 1);
    if (!command) return 103;
    strcpy(command, argv[2]);
    result = entry(command);
    free(command);
    FreeLibrary(library);
    printf("result %d\n", (int)result);
    return (int)result;
}
