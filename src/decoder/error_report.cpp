// The error report: the list of missing lines that goes back to the sender,
// written from IndexInfo (storing the index info block first when asked),
// and recreated from the block of an existing metafile.

#include "decoder/error_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"

namespace {

ResultCode cant_open(const std::string &name) {
    message("\a\n'%s': Can't open. Break.\n", name.c_str());
    return RESULT_CANT_OPEN;
}

// Closes a file just written; false (after the write-error message) when
// any of its writes failed.
bool close_written(FILE *stream) {
    const bool ok = fflush(stream) == 0 && !ferror(stream) && !write_has_failed();
    if (fclose(stream) != 0 || !ok) {
        report_write_failure();
        return false;
    }
    return true;
}

// The short name before its extension, as a plain file name; empty when the
// stored name cannot name a file.
std::string short_base(const IndexInfo &info) {
    std::string name(info.name, strnlen(info.name, sizeof info.name));
    if (name.empty() || plain_file_name(name) != name) return std::string();
    return split_path(name).name;
}

}  // namespace

ResultCode write_error_report(IndexInfo &info, const char *name, bool report_only) {
    std::string base = short_base(info);
    // The decoder, the correction applier and the automatic mode all name
    // the metafile and the report after the lower-case base name.
    std::string file_base = to_lower(name ? std::string(name) : base);
    if (file_base.empty()) {
        message("\aInvalid index info.\n");
        return RESULT_CORRUPT;
    }
    std::string prefix = with_trailing_separator(run_settings.output_dir) + file_base;
    const char *sep = run_settings.line_separator;

    std::string report_name = prefix + ".err";
    if (refuse_overwriting_input(report_name.c_str())) return RESULT_FAILED;
    if (!report_only) {
        std::string metafile = prefix + ".kmf";
        // Read-write, not append: the block goes to offset length after the
        // file is cut there, and appending would ignore the positioning.
        FILE *meta = fopen(metafile.c_str(), "r+b");
        if (!meta) return cant_open(metafile);
        write_index_info(meta, info, INDEX_STORE);
        if (!close_written(meta)) return RESULT_FAILED;
    }

    FILE *report = open_text_output(report_name.c_str(), "w");
    if (!report) return cant_open(report_name);

    fprintf(report, " go_text. %s%s", to_upper(base + ".err").c_str(), sep);
    std::string short_name(info.name, strnlen(info.name, sizeof info.name));
    std::string long_name(info.long_name, strnlen(info.long_name, sizeof info.long_name));
    fprintf(report, "KAVRO error report: %s %03X", to_upper(short_name).c_str(),
            static_cast<unsigned>(info.lines_per_part));
    if (long_name != short_name) fprintf(report, " /%s/", long_name.c_str());
    fprintf(report, " %ld%s", static_cast<long>(info.length), sep);
    write_index_info(report, info, INDEX_LIST);
    fprintf(report, "[%lX]%s00%s________%s stop_text.%s",
            static_cast<unsigned long>(info.timestamp), sep, sep, sep, sep);
    if (run_settings.has_termination)
        fprintf(report, "%s%s", run_settings.termination.c_str(), sep);
    if (!close_written(report)) {
        remove_file(report_name.c_str());
        return RESULT_FAILED;
    }

    return crc_stamp(report_name.c_str(), "KA", "00\n", STAMP_WRITE);
}

ResultCode recreate_error_report(const char *path) {
    message("\n-----------------------\nRecreating error report\n-----------------------\n\n");
    FILE *meta = open_input_file(path);
    if (!meta) return cant_open(path);

    std::unique_ptr<IndexInfo> own;
    IndexInfo *info = run_index_info;
    if (!info) {
        own.reset(new IndexInfo());
        info = own.get();
    }
    int found = read_index_info(meta, *info);
    fclose(meta);
    // The stored short name names the report: it must not lead out of the
    // output directory.
    if (found != 0 || short_base(*info).empty()) {
        message("\aInvalid index info.\n");
        return RESULT_CORRUPT;
    }
    ResultCode result = write_error_report(*info, nullptr, true);
    if (result != RESULT_OK) return result;
    message("Error report has been recreated from '%s'.\n", path);
    return RESULT_OK;
}
