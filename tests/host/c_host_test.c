/* A C host of libkavro that must outlive every run: each command goes
 * through Do_kavro (messages in kavro.out, option -q puts it in the current
 * directory) and through kavro_run (messages to a callback), each in a
 * directory of its own holding the same inputs. Both must return
 * the same result, the callback must receive exactly the message file's
 * text (with "\n" where the file has CR LF), and the host goes on after an
 * empty file (20) and a full disk (1). The full disk is a file size limit
 * with SIGXFSZ ignored, set in a child process.
 *
 * c_host_test SCRATCH_DIR; KAVRO_EXPECTED_VERSION is the project's version. */
#define _GNU_SOURCE
#include <kavro.h>

#include <dirent.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int passed, failed;

static void check(int ok, const char *format, ...) {
    if (ok) {
        passed++;
        return;
    }
    failed++;
    va_list args;
    va_start(args, format);
    fputs("FAILED: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

typedef struct {
    char *data;
    size_t size;
    int calls;
} Text;

static void append(Text *t, const char *bytes, size_t n) {
    t->data = realloc(t->data, t->size + n + 1);
    if (!t->data) abort();
    memcpy(t->data + t->size, bytes, n);
    t->size += n;
    t->data[t->size] = '\0';
}

static void KAVRO_CALL collect(void *context, const char *text) {
    Text *t = context;
    append(t, text, strlen(text));
    t->calls++;
}

static Text read_file(const char *name) {
    Text t = {0};
    append(&t, "", 0);
    FILE *f = fopen(name, "rb");
    if (!f) return t;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) append(&t, buffer, n);
    fclose(f);
    return t;
}

static void write_bytes(const char *name, const char *bytes, size_t n) {
    FILE *f = fopen(name, "wb");
    if (!f || fwrite(bytes, 1, n, f) != n || fclose(f) != 0) {
        perror(name);
        exit(2);
    }
}

static int same_file(const char *a, const char *b) {
    Text x = read_file(a), y = read_file(b);
    int same = x.size == y.size && memcmp(x.data, y.data, x.size) == 0;
    free(x.data);
    free(y.data);
    return same;
}

static int exists(const char *name) { return access(name, F_OK) == 0; }

/* The message file's text with CR LF turned into "\n"; a line end that is
 * not CR LF makes it fail. */
static Text without_crlf(const Text *file, int *all_crlf) {
    Text t = {0};
    append(&t, "", 0);
    *all_crlf = 1;
    for (size_t i = 0; i < file->size; ++i) {
        if (file->data[i] == '\r' && i + 1 < file->size && file->data[i + 1] == '\n') continue;
        if (file->data[i] == '\n' && (i == 0 || file->data[i - 1] != '\r')) *all_crlf = 0;
        append(&t, file->data + i, 1);
    }
    return t;
}

/* The outcome of one command run both ways. */
typedef struct {
    int32_t by_string, by_words;
    Text messages;          /* kavro.out of the Do_kavro run, CR LF made "\n" */
    Text callback;          /* the texts handed to the callback, joined */
    int message_file_crlf;  /* every line end of kavro.out is CR LF */
    int words_left_no_file; /* kavro_run made no kavro.out */
} Outcome;

/* The inputs are linked, not copied, so that they cost no space under the
 * file size limit. */
static void link_inputs(const char *from_dir, const char *to_dir, const char *const *inputs) {
    for (; *inputs; ++inputs) {
        char from[4096], to[4096];
        snprintf(from, sizeof from, "%s/%s", from_dir, *inputs);
        snprintf(to, sizeof to, "%s/%s", to_dir, *inputs);
        if (link(from, to) != 0) {
            perror(to);
            exit(2);
        }
    }
}

/* Runs `command` (words separated by single spaces) through both entries:
 * Do_kavro in base/name.string, kavro_run in base/name.words, each first
 * given the inputs (null-terminated list) from base. */
static Outcome run_both(const char *base, const char *name, const char *command,
                        const char *const *inputs) {
    Outcome o = {0};
    char dir[4096], cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) exit(2);

    snprintf(dir, sizeof dir, "%s/%s.string", base, name);
    mkdir(dir, 0755);
    link_inputs(base, dir, inputs);
    if (chdir(dir) != 0) exit(2);
    char *buffer = strdup(command); /* writable: Do_kavro splits it in place */
    o.by_string = Do_kavro(buffer);
    free(buffer);
    Text file = read_file("kavro.out");
    o.messages = without_crlf(&file, &o.message_file_crlf);
    free(file.data);

    snprintf(dir, sizeof dir, "%s/%s.words", base, name);
    mkdir(dir, 0755);
    link_inputs(base, dir, inputs);
    if (chdir(dir) != 0) exit(2);
    char *words = strdup(command);
    const char *argv[32];
    int argc = 0;
    for (char *w = strtok(words, " "); w && argc < 32; w = strtok(NULL, " ")) argv[argc++] = w;
    append(&o.callback, "", 0);
    o.by_words = kavro_run(argc, argv, collect, &o.callback);
    o.words_left_no_file = !exists("kavro.out");
    free(words);

    if (chdir(cwd) != 0) exit(2);
    return o;
}

/* What every command must show, whatever its result. */
static void check_both_ways(const Outcome *o, const char *command, int32_t expected) {
    check(o->by_string == expected, "%s: Do_kavro gave %d, not %d", command, o->by_string,
          expected);
    check(o->by_words == expected, "%s: kavro_run gave %d, not %d", command, o->by_words,
          expected);
    check(o->message_file_crlf, "%s: kavro.out has a line end other than CR LF", command);
    check(o->words_left_no_file, "%s: kavro_run made a message file", command);
    check(o->callback.calls > 1, "%s: the messages came in %d callback calls", command,
          o->callback.calls);
    check(o->messages.size > 0 && strcmp(o->callback.data, o->messages.data) == 0,
          "%s: the callback received\n%s\nwhile kavro.out holds\n%s", command, o->callback.data,
          o->messages.data);
}

static int contains(const Text *t, const char *part) { return strstr(t->data, part) != NULL; }

static void path(char *out, size_t size, const char *base, const char *name, const char *way,
                 const char *file) {
    snprintf(out, size, "%s/%s.%s/%s", base, name, way, file);
}

/* Deterministic bytes that do not compress to nothing. */
static void make_data(const char *name, size_t n, unsigned seed) {
    char *bytes = malloc(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (char)(seed >> 16);
    }
    write_bytes(name, bytes, n);
    free(bytes);
}

static void empty_file(const char *base) {
    char name[4096];
    snprintf(name, sizeof name, "%s/empty.bin", base);
    write_bytes(name, "", 0);
    const char *inputs[] = {"empty.bin", NULL};
    Outcome o = run_both(base, "empty", "-q empty.bin", inputs);
    check_both_ways(&o, "empty file", KAVRO_RESULT_EMPTY_FILE);
    check(contains(&o.callback, "Sorry. Can't encode files with zero filelength!"),
          "empty file: message missing:\n%s", o.callback.data);
    path(name, sizeof name, base, "empty", "words", "empty.kav");
    check(!exists(name), "empty file: a part file was made");
}

static void encode_and_decode(const char *base) {
    char a[4096], b[4096], name[4096];
    snprintf(name, sizeof name, "%s/data.bin", base);
    make_data(name, 20000, 7);
    const char *encode_inputs[] = {"data.bin", NULL};
    Outcome o = run_both(base, "encode", "-q data.bin -sp 3", encode_inputs);
    check_both_ways(&o, "encode", KAVRO_RESULT_OK);
    check(contains(&o.callback, "Encoded 'data.p01' through 'data.p03'."),
          "encode: summary missing:\n%s", o.callback.data);
    const char *parts[] = {"data.p01", "data.p02", "data.p03", NULL};
    for (const char *const *p = parts; *p; ++p) {
        path(a, sizeof a, base, "encode", "string", *p);
        path(b, sizeof b, base, "encode", "words", *p);
        check(exists(a) && same_file(a, b), "encode: %s differs between the entries", *p);
        snprintf(name, sizeof name, "%s/%s", base, *p);
        Text t = read_file(a);
        write_bytes(name, t.data, t.size);
        free(t.data);
    }

    /* The receiver has the parts only. */
    o = run_both(base, "decode", "-q data", parts);
    check_both_ways(&o, "decode", KAVRO_RESULT_OK);
    snprintf(name, sizeof name, "%s/data.bin", base);
    path(a, sizeof a, base, "decode", "string", "data.bin");
    path(b, sizeof b, base, "decode", "words", "data.bin");
    check(same_file(name, a) && same_file(name, b), "decode: the restored file differs");
}

/* In a child whose files may not grow beyond 8 KB: encoding a 20000-byte
 * file fails on its first part, decoding fails on the metafile. Both come
 * back as result 1 with the write error reported, and the child goes on. */
static void full_disk(const char *base) {
    int channel[2];
    if (pipe(channel) != 0) exit(2);
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        passed = failed = 0;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        char a[4096], b[4096];

        const char *encode_inputs[] = {"data.bin", NULL};
        Outcome o = run_both(base, "full-encode", "-q data.bin", encode_inputs);
        check_both_ways(&o, "encode on a full disk", KAVRO_RESULT_FAILED);
        check(contains(&o.callback, "Write error"), "encode on a full disk: no write error:\n%s",
              o.callback.data);

        const char *parts[] = {"data.p01", "data.p02", "data.p03", NULL};
        o = run_both(base, "full-decode", "-q data", parts);
        check_both_ways(&o, "decode on a full disk", KAVRO_RESULT_FAILED);
        check(contains(&o.callback, "Write error"), "decode on a full disk: no write error:\n%s",
              o.callback.data);
        path(a, sizeof a, base, "full-decode", "string", "data.kmf");
        path(b, sizeof b, base, "full-decode", "words", "data.kmf");
        check(!exists(a) && !exists(b), "decode on a full disk: the metafile stayed behind");
        path(a, sizeof a, base, "full-decode", "words", "data.bin");
        check(!exists(a), "decode on a full disk: a restored file appeared");

        /* Still alive: a further call works. */
        Text help = {0};
        append(&help, "", 0);
        check(kavro_run(0, NULL, collect, &help) == KAVRO_RESULT_OK && help.size > 0,
              "the call after the full disk failed");
        char report[64];
        int n = snprintf(report, sizeof report, "alive %d %d\n", passed, failed);
        if (write(channel[1], report, (size_t)n) != n) _exit(4);
        _exit(0);
    }
    close(channel[1]);
    char report[64] = {0};
    ssize_t got = read(channel[0], report, sizeof report - 1);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    int child_passed = 0, child_failed = 0;
    int alive = got > 0 && sscanf(report, "alive %d %d", &child_passed, &child_failed) == 2;
    check(alive && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the host did not survive the full disk (status %d, report '%s')", status, report);
    passed += child_passed;
    failed += child_failed;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_host_test SCRATCH_DIR\n");
        return 2;
    }
    char base[] = "/c_host.XXXXXX";
    char template[4096];
    snprintf(template, sizeof template, "%s%s", argv[1], base);
    mkdir(argv[1], 0755);
    if (!mkdtemp(template)) {
        perror(template);
        return 2;
    }
    empty_file(template);
    encode_and_decode(template); /* leaves data.bin and its parts for the full disk */
    full_disk(template);
    check(strcmp(kavro_version(), KAVRO_EXPECTED_VERSION) == 0, "kavro_version gave %s",
          kavro_version());
    printf("c_host: %d passed, %d failed\n", passed, failed);
    if (failed == 0) {
        char command[4200];
        snprintf(command, sizeof command, "rm -rf '%s'", template);
        if (system(command) != 0) return 1;
    }
    return failed == 0 ? 0 : 1;
}
