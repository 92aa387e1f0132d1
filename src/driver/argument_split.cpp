#include "driver/argument_split.h"

#include <cstring>

int mark_separators(char *command) {
    const size_t length = strlen(command);
    int count = 1;
    size_t k = 0;
    while (k <= length) {
        if (command[k] == '"') {
            const char *closing = strchr(command + k + 1, '"');
            if (!closing) break;  // the region runs to the end of the string
            // The character after the closing quote may separate, but it
            // never opens a new region.
            k = static_cast<size_t>(closing - command) + 1;
        }
        if (command[k] == ' ') {
            command[k] = '\0';
            ++count;
        }
        ++k;
    }
    return count;
}

void collect_arguments(char *command, int count, char **list) {
    // Every zero byte before the end is a separator written by pass 1.
    char *start = command;
    for (int i = 0; i < count; ++i) {
        list[i] = start;
        start += strlen(start) + 1;
    }
    for (int i = 0; i < count; ++i) {
        if (list[i][0] != '"') continue;
        char *text = list[i] + 1;
        char *closing = strchr(text, '"');
        if (closing) *closing = '\0';
        list[i] = text;
    }
}

std::vector<char *> split_command(char *command) {
    int count = mark_separators(command);
    std::vector<char *> list(static_cast<size_t>(count));
    collect_arguments(command, count, list.data());
    return list;
}
