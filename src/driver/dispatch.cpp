#include "driver/dispatch.h"

#include <cctype>

#include "decoder/error_report.h"
#include "driver/automatic_mode.h"
#include "runtime/run_state.h"
#include "encoder/encode_file.h"
#include "extract/extract_log.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "recovery/apply_corrections.h"
#include "recovery/join_reports.h"

namespace {

// The first four characters of ext equal prefix (four characters).
bool ext_begins_with(const std::string &ext, const char *prefix) {
    return ext.size() >= 4 && equals_ignore_case(ext.substr(0, 4), prefix);
}

// ".?xx" with the given letter second and two hexadecimal digits after it,
// as in the numbered series .e01 or .c1f.
bool ext_is_numbered(const std::string &ext, char letter) {
    return ext.size() >= 4 && (ext[1] == letter || ext[1] == toupper(static_cast<unsigned char>(letter))) &&
           isxdigit(static_cast<unsigned char>(ext[2])) && isxdigit(static_cast<unsigned char>(ext[3]));
}

}  // namespace

Mode choose_mode(const CommandOptions &options, const std::string &ext, bool file_exists,
                 bool sysop) {
    if (options.extract) return MODE_EXTRACT;
    if (ext.empty()) return file_exists ? MODE_ENCODE : MODE_AUTOMATIC;
    if (options.correct) return MODE_CORRECT_PARTS;
    if (options.join && (ext_begins_with(ext, ".err") || ext_is_numbered(ext, 'e'))) return MODE_JOIN;
    if (ext_begins_with(ext, ".cor") || ext_is_numbered(ext, 'c')) return MODE_CORRECT_CORRECTIONS;
    if (sysop) return MODE_AUTOMATIC;
    if (ext_begins_with(ext, ".kav") || ext_begins_with(ext, ".p01")) return MODE_AUTOMATIC;
    if (ext_begins_with(ext, ".kmf")) return MODE_RECREATE_REPORT;
    if (equals_ignore_case(ext, ".x")) return MODE_EXTRACT;
    return MODE_ENCODE;
}

ResultCode dispatch_mode(const CommandOptions &options, const std::string &completed_name,
                         const std::string &ext) {
    const char *name = completed_name.c_str();
    // The second argument as given: an empty one (a trailing space in the
    // command) reaches a join or an extraction as it is; the encoder takes
    // it as none for its output prefix.
    const char *second = options.has_second ? options.second.c_str() : nullptr;
    bool file_exists = ext.empty() && !options.extract && !file_missing(name);

    switch (choose_mode(options, ext, file_exists, run_settings.sysop != 0)) {
    case MODE_EXTRACT:
        return extract_from_log(name, second);
    case MODE_ENCODE:
        return encode_file(name, options.block_size_code, second, options.join, options.format_file,
                           options.block_size_in_bytes);
    case MODE_AUTOMATIC:
        return run_automatic(name);
    case MODE_CORRECT_PARTS:
        return apply_corrections(name, INPUT_PARTS, PASS_ALONE);
    case MODE_JOIN:
        return join_error_reports(name, second);
    case MODE_CORRECT_CORRECTIONS:
        return apply_corrections(name, INPUT_CORRECTIONS, PASS_ALONE);
    case MODE_RECREATE_REPORT:
        return recreate_error_report(name);
    }
    return RESULT_FAILED;
}
