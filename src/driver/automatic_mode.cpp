#include "driver/automatic_mode.h"

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/decode_parts.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "recovery/apply_corrections.h"
#include "recovery/damaged_copies.h"

namespace {

// Numbered correction files looked for when the first one is missing: as
// many as the applier passes over missing in a row.
constexpr int FIRST_CORRECTION_FILES_LOOKED_AT = 10;

// The waiting correction file of the given name's base, in the directory of
// that name. The sender names correction files after the lower-case short
// name, so a base typed in another case still finds it.
// When the first file (.cor) was lost on the way but further ones (.c01,
// ...) came, found names the lost .cor all the same: the applier then
// begins with the first numbered file there is.
bool find_correction_file(const std::string &prefix, const std::string &base,
                          std::string &found) {
    if (resolve_name_case(prefix + base + ".cor", found)) return true;
    if (resolve_name_case(prefix + to_lower(base) + ".cor", found)) return true;
    // The numbered ones with one look at the directory, names in any case.
    const std::vector<std::string> names = list_files(prefix, to_lower(base) + ".c??");
    for (int k = 1; k <= FIRST_CORRECTION_FILES_LOOKED_AT && !names.empty(); k++) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ".c%02x", k);
        for (const std::string &name : names) {
            if (!equals_ignore_case(name, to_lower(base) + suffix)) continue;
            found = prefix + to_lower(base) + ".cor";
            return true;
        }
    }
    return false;
}

}  // namespace

ResultCode run_automatic(const char *name) {
    path_parts = split_path(name);
    const std::string prefix = dir_prefix(path_parts);
    const std::string base = path_parts.name;

    std::string correction_name;
    const bool correction_pending = find_correction_file(prefix, base, correction_name);

    ResultCode result = decode_parts(name);
    ResultCode first_correction = RESULT_OK;
    // Damaged copies of missing lines that the part files hold, for the
    // correction files to be put together with.
    DamagedCopies copies;
    if (result == RESULT_METAFILE_EXISTS) {
        // Metafiles are named after the lower-case base, as the decoder writes them.
        const std::string metafile = prefix + to_lower(base) + ".kmf";
        first_correction = apply_corrections(metafile.c_str(), INPUT_PARTS,
                                             correction_pending ? PASS_FOLLOWED : PASS_ALONE, &copies);
        result = first_correction == RESULT_STILL_MISSING ? RESULT_INCOMPLETE : first_correction;
    }
    if (result == RESULT_INCOMPLETE && correction_pending) {
        result = apply_corrections(
            correction_name.c_str(), INPUT_CORRECTIONS,
            first_correction == RESULT_STILL_MISSING ? PASS_CONTINUED : PASS_ALONE, &copies);
    }

    const std::string list_name = run_settings.output_dir + "kavro.fls";
    if (result == RESULT_OK && run_settings.write_file_list) {
        FILE *list = open_text_output(list_name.c_str());
        if (!list) return RESULT_NO_FILE_LIST;
        if (run_index_info)
            fprintf(list, "%s %s\n", run_index_info->name, run_index_info->long_name);
        fclose(list);
    } else {
        remove_file(list_name.c_str());
    }
    return result;
}
