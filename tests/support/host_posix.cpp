// The test support's POSIX side: file times, directory listings, temporary
// streams and running the tool as a child process.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_dir.h"

// Answers file queries through stat and readdir, and runs the tool through fork and execv with its
// standard output sent into a pipe. Queries report failure in their result, as -1, false or an
// empty list, while a failing utimes, tmpfile, pipe or fork aborts the test program. Standard
// error is not redirected, so run_cli captures standard output alone.
const char NATIVE_SEPARATOR = '/';
const bool HAS_DRIVE_LETTERS = false;
const char ROOT_DIRECTORY[] = "/";
const char ROOT_MESSAGE_FILE[] = "/kavro.out";

bool file_exists(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

long long file_mtime(const std::string &name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtime);
}

void set_file_mtime(const std::string &name, long long seconds) {
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(seconds);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    if (utimes(name.c_str(), tv) != 0) abort();
}

std::vector<std::string> directory_entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting keeps comparisons in tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

FILE *temporary_stream() {
    FILE *f = tmpfile();
    if (!f) abort();
    return f;
}

CliResult run_cli(const std::vector<std::string> &args, const std::string &cwd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) abort();
    const std::string path = cli_path();
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 1);
        close(pipe_fds[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> argv;
        std::string program = path;
        // The argument pointers lead into program and copy, so neither may change before execv.
        argv.push_back(&program[0]);
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit leaves the stdio buffers inherited from the parent
        // unflushed.
        _exit(127);
    }
    // While the parent held its own write end, read would never report end of file.
    close(pipe_fds[1]);
    CliResult result{-1, std::string()};
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // Waiting before the pipe is drained could deadlock with a child blocked on a full pipe.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

void use_utc_time_zone() {
    setenv("TZ", "UTC0", 1);
    tzset();
}
