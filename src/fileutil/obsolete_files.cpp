/*
 * Builds file names from a directory, a base and a list of extensions and deletes those that
 * exist. Each name is first resolved to its spelling on disk, then checked against the keep list,
 * then removed; misses in a row decide how far a numbered series is searched.
 */
#include "fileutil/obsolete_files.h"

#include <algorithm>
#include <cstdio>

#include "runtime/run_state.h"
#include "fileutil/platform.h"

void remove_obsolete_files(const std::string &base, const std::string &directory,
                           const std::vector<std::string> &extensions, int first_count,
                           int line_mode, const std::vector<std::string> &keep) {
    int attempts = 0;
    if (line_mode != 2) message("\n");
    for (size_t index = 0; index < extensions.size() && index < 6; index++) {
        const std::string &ext = extensions[index];
        // An empty entry ends the whole list, so entries after it are not reached.
        if (ext.empty()) break;
        bool first = index == 0;
        int misses = 0;
        for (int number = 1; number <= 255; number++) {
            char name[600];
            // The number is written in hex: prefix "r" with number 10 ends the name in ".r0a".
            if (ext.size() == 3)
                snprintf(name, sizeof name, "%s%s.%s", directory.c_str(), base.c_str(), ext.c_str());
            else
                snprintf(name, sizeof name, "%s%s.%s%02x", directory.c_str(), base.c_str(),
                         ext.c_str(), number);
            attempts++;
            // Files saved from a mailbox may differ in letter case.
            std::string actual;
            bool present = resolve_name_case(name, actual);
            // A kept file is known by identity: where names fold, data.cor
            // is also the restored DATA.COR.
            const bool kept = present && std::any_of(keep.begin(), keep.end(), [&](const std::string &k) {
                                  return k == actual || same_file(k.c_str(), actual.c_str());
                              });
            if (present && (kept || remove_file(actual.c_str())))
                misses = 0;
            else
                misses++;
            // The eleventh miss in a row ends a later series, so gaps of up to ten numbers are
            // bridged. A failed removal is a miss too.
            if (misses > 10 && !first && run_settings.kill_obsolete != 2) break;
            if (ext.size() == 3) break;
            if (first && first_count != 0 && number == first_count) break;
        }
    }
    message("Obsolete files deleted!\n");
    if (attempts != 0 && line_mode != 1) message("\n");
}
