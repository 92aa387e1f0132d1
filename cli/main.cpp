// kavro [options] file [second]: the command-line host. The words arrive
// already split by the shell, so names with spaces need no quoting rules
// of our own; every message goes to standard output as it is written.

#include <cstdio>
#include <cstring>

#include "driver/help_text.h"
#include "driver/run_command.h"
#include "runtime/run_state.h"
#include "driver/version.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("kavro %s (%s)\n", KAVRO_VERSION_DESIGNATION, KAVRO_RELEASE_DATE);
            return 0;
        }
        if (strcmp(argv[i], "--help") == 0) {
            reset_run_settings();
            set_message_stream(stdout);
            write_banner();
            write_help_text();
            set_message_stream(nullptr);
            return 0;
        }
    }
    const MessageSink to_stdout = stream_sink(stdout);
    ResultCode result = run_command(argc - 1, argv + 1, &to_stdout);
    close_message_stream();
    fflush(stdout);
    return result;
}
