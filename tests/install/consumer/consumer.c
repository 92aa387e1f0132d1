/* A small C host of an installed libkavro: it encodes a file through
 * kavro_run, decodes it back through Do_kavro and compares the bytes.
 * KAVRO_EXPECTED_VERSION is the version its build system found. Runs in
 * the current directory; exit status 0 when all went well. */
#include <kavro.h>

#include <stdio.h>
#include <string.h>

static void KAVRO_CALL count_text(void *context, const char *text) {
    *(size_t *)context += strlen(text);
}

static int fail(const char *what) {
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

static long read_all(const char *name, char *buffer, long size) {
    FILE *f = fopen(name, "rb");
    if (!f) return -1;
    long n = (long)fread(buffer, 1, (size_t)size, f);
    fclose(f);
    return n;
}

int main(void) {
    static char original[20000], decoded[20000];
    if (strcmp(kavro_version(), KAVRO_EXPECTED_VERSION) != 0)
        return fail("the library's version is not the package's");

    FILE *f = fopen("note.txt", "wb");
    if (!f) return fail("cannot write note.txt");
    for (int i = 0; i < 300; ++i) fprintf(f, "line %d of a note carried by kavro\n", i);
    fclose(f);

    const char *encode[] = {"note.txt", "-sp", "2"};
    size_t message_chars = 0;
    if (kavro_run(3, encode, count_text, &message_chars) != KAVRO_RESULT_OK)
        return fail("encoding failed");
    if (message_chars == 0) return fail("no messages came through the callback");
    if (rename("note.txt", "note.orig") != 0) return fail("cannot rename note.txt");

    char decode[] = "-q note";
    if (Do_kavro(decode) != KAVRO_RESULT_OK) return fail("decoding failed");
    long n = read_all("note.orig", original, sizeof original);
    if (n <= 0 || read_all("note.txt", decoded, sizeof decoded) != n ||
        memcmp(original, decoded, (size_t)n) != 0)
        return fail("the decoded file differs from the original");

    printf("consumer: kavro %s carried note.txt (%ld bytes) through 2 parts\n", kavro_version(), n);
    return 0;
}
