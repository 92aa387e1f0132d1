// The exported entry: splits the host's command string in place, runs the
// command and closes the message stream.

#include <cstdlib>

#include "driver/argument_split.h"
#include "driver/result_codes.h"
#include "driver/run_command.h"
#include "driver/run_state.h"
#include "kavro.h"

extern "C" KAVRO_EXPORT int32_t Do_kavro(char *command) {
    // A missing string is run as the empty command.
    char empty[1] = {'\0'};
    if (!command) command = empty;

    int count = mark_separators(command);
    char **list = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
    if (!list) return RESULT_NO_MEMORY;  // no message stream is open yet
    collect_arguments(command, count, list);

    ResultCode result = run_command(count, list, nullptr);
    close_message_stream();
    free(list);
    return result;
}
