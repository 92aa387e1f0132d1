#include "encoder/encode_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/line_format.h"
#include "runtime/run_state.h"
#include "encoder/correction_writer.h"
#include "encoder/encoder_streams.h"
#include "encoder/file_names.h"
#include "encoder/recovery_writer.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/short_name.h"

namespace {

constexpr int64_t MAX_BLOCK_BYTES = int64_t{MAX_LINES_PER_PART} * LINE_DATA_BYTES;  // 31744

// Bytes per part, lines per part and number of parts of one run.
struct BlockLayout {
    int64_t block_bytes = 0;  // a whole number of lines: lines_per_part * 62
    int lines_per_part = 0;
    int64_t parts = 0;
};

// Turns the block-size code into the layout for a file of `length` bytes.
// Returns false for a code that gives a negative block; parts then holds
// the count such a block gives, (block + length - 1) / block.
bool compute_block_layout(int32_t code, int64_t length, BlockLayout &layout) {
    int64_t block;
    if (code > PARTS_CODE_BASE) {
        const int64_t wanted = int64_t{code} - PARTS_CODE_BASE;
        const int64_t lines = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
        block = ((int64_t{code} - PARTS_CODE_BASE - 1 + lines) / wanted) * LINE_DATA_BYTES;
    } else {
        block = code;
    }
    if (block < 0) {
        layout.parts = (block + length - 1) / block;
        return false;
    }
    if (block == 0 || block > length) block = length;
    if (block > MAX_BLOCK_BYTES) {
        block = MAX_BLOCK_BYTES;
        message("Blocksize limited to 512 lines per file.\n");
    }
    // Every part but the last holds exactly P full lines, so the receiver's
    // line numbering (P lines per part) meets the bytes written.
    layout.lines_per_part = static_cast<int>((block + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES);
    layout.block_bytes = int64_t{layout.lines_per_part} * LINE_DATA_BYTES;
    layout.parts = 1 + (length - 1) / layout.block_bytes;
    return true;
}

int first_selected_part() {
    for (int p = 1; p <= MAX_PARTS; ++p) {
        if (run_settings.part_selection[p]) return p;
    }
    return MAX_PARTS + 1;
}

int last_selected_part() {
    for (int p = MAX_PARTS; p >= 1; --p) {
        if (run_settings.part_selection[p]) return p;
    }
    return 0;
}

// Output prefix from the second argument: split, joined again and ended
// with a separator.
std::string output_prefix(const char *second) {
    if (!second || !*second) return std::string();
    PathParts parts = split_path(second);
    std::string prefix = parts.drive + parts.dir + parts.name + parts.ext;
    if (prefix.empty() || !is_path_separator(prefix.back())) prefix.push_back(PATH_SEPARATOR);
    return prefix;
}

// Writes the file list "%d %s\n", and "%d %s.q\n" with the number of
// recovery files when there are any; false when it cannot be created or
// written.
bool write_file_list_file(const std::string &list_name, int64_t parts, const std::string &base,
                          int recovery_files) {
    FILE *list = open_text_output(list_name.c_str());
    if (!list) return false;
    fprintf(list, "%d %s\n", static_cast<int>(parts), base.c_str());
    if (recovery_files > 0) fprintf(list, "%d %s.q\n", recovery_files, base.c_str());
    // A list that could not be written out is as good as none.
    return fclose(list) == 0;
}

// The line end the file holds for the run's line separator: each "\n" of
// it as CR LF, as a text stream writes it.
std::string file_line_end() {
    std::string end;
    for (const char *c = run_settings.line_separator; *c; ++c) {
        if (*c == '\n') end += '\r';
        end += *c;
    }
    return end;
}

// A part's own lines as the file holds them, built in one buffer so that
// they go out in one write: header-type lines as fputs writes them, data
// lines as they are encoded.
class PartText {
public:
    // The run's line end is CR LF or CR; longer ones are not kept.
    static constexpr size_t MAX_LINE_END = 4;

    PartText(int lines_per_part, const std::string &line_end)
        : end_(line_end.substr(0, MAX_LINE_END)), slot_(LINE_LENGTH + end_.size()),
          text_((static_cast<size_t>(lines_per_part) + 3) * slot_ + LINE_BUFFER_SIZE) {}

    void clear() { used_ = 0; }
    const char *data() const { return text_.data(); }
    size_t size() const { return used_; }

    void add_line(const char *line) {
        const size_t n = strlen(line);
        memcpy(text_.data() + used_, line, n);
        memcpy(text_.data() + used_ + n, end_.data(), end_.size());
        used_ += n + end_.size();
    }

    // Data lines 0..count-1 from the part's bytes (got of them; a last line
    // read short is filled with zeros).
    void add_data_lines(const uint8_t *bytes, size_t got, int count) {
        const int whole = std::min(static_cast<int>(got / LINE_DATA_BYTES), count);
        char *out = text_.data() + used_;
        // Each line's terminator at LINE_LENGTH gives way to the line end.
        if (slot_ >= LINE_BUFFER_SIZE) {
            encode_data_lines(bytes, 0, whole, out, slot_);
        } else {
            for (int n = 0; n < whole; ++n) {
                char line[LINE_BUFFER_SIZE];
                encode_data_line(bytes + static_cast<size_t>(n) * LINE_DATA_BYTES, n, line);
                memcpy(out + static_cast<size_t>(n) * slot_, line, LINE_LENGTH);
            }
        }
        if (whole < count) {
            uint8_t block[LINE_DATA_BYTES];
            const size_t rest = got - static_cast<size_t>(whole) * LINE_DATA_BYTES;
            memcpy(block, bytes + static_cast<size_t>(whole) * LINE_DATA_BYTES, rest);
            memset(block + rest, 0, LINE_DATA_BYTES - rest);
            char line[LINE_BUFFER_SIZE];
            encode_data_line(block, whole, line);
            memcpy(out + static_cast<size_t>(whole) * slot_, line, LINE_LENGTH);
        }
        // Copied out of the string first: stores through a char pointer
        // could otherwise change it, and it would be read again each time.
        char end[MAX_LINE_END] = {};
        memcpy(end, end_.data(), end_.size());
        for (int n = 0; n < count; ++n) {
            char *at = out + static_cast<size_t>(n) * slot_ + LINE_LENGTH;
            // The two line ends there are, stored directly.
            if (end_.size() == 2) {
                at[0] = end[0];
                at[1] = end[1];
            } else if (end_.size() == 1) {
                at[0] = end[0];
            } else {
                memcpy(at, end, end_.size());
            }
        }
        used_ += static_cast<size_t>(count) * slot_;
    }

private:
    std::string end_;
    size_t slot_;
    std::vector<char> text_;
    size_t used_ = 0;
};

}  // namespace

ResultCode encode_file(const char *name, int32_t block_size_code, const char *second, bool join,
                       const FormatFileChoice &format_file, bool code_in_bytes) {
    if (run_settings.write_file_list) {
        // The old file list goes first, unless it is the very file to read.
        if (same_file("kavro.fls", name)) {
            message("\a'%s' is read by this run and is not overwritten. Break.\n", "kavro.fls");
            return RESULT_FAILED;
        }
        if (!file_missing("kavro.fls")) remove_file("kavro.fls");
    }

    PathParts input_parts = split_path(name);
    if (input_parts.ext.size() >= 4 && equals_ignore_case(input_parts.ext.substr(0, 4), ".err")) {
        return write_correction_files(name, block_size_code, second, format_file);
    }

    const std::string prefix = output_prefix(second);

    BufferedFile input;
    if (!input.open_input(name, BufferedFile::BLOCK_READS)) {
        message("\a'%s' not found. Break.\n", name);
        return RESULT_CANT_OPEN;
    }

    Decoration decoration;
    bool join_switched_on = false;
    if (prepare_decoration(format_file, prefix, name, decoration, join_switched_on) != RESULT_OK) {
        return RESULT_CANT_OPEN;
    }
    if (join_switched_on) join = true;

    const uint32_t timestamp = get_file_time(input.stream);
    const int64_t length = input.length();
    if (length < 0) {
        message("\a'%s' not found. Break.\n", name);
        return RESULT_CANT_OPEN;
    }
    if (length == 0) {
        message("\nSorry. Can't encode files with zero filelength!\n");
        return RESULT_EMPTY_FILE;
    }

    // Codes above 50000 stand for a number of parts: a block given in bytes
    // or lines stays below them.
    if (code_in_bytes && block_size_code > PARTS_CODE_BASE) block_size_code = PARTS_CODE_BASE;
    BlockLayout layout{};
    const bool block_usable = compute_block_layout(block_size_code, length, layout);
    if (block_usable && layout.parts > MAX_PARTS) {
        message("\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n");
        return RESULT_TOO_MANY_PARTS;
    }
    if (run_settings.fec_percent < 0) {
        message("\a-FEC takes a percentage from 1 to 100. Break.\n");
        return RESULT_FAILED;
    }
    const std::string long_name = make_long_name(input_parts.name, input_parts.ext);
    const int first = first_selected_part();
    if (!block_usable) {
        // A negative block writes nothing: the part count it gives is below
        // every part that could be selected.
        message("\n-----------\nEncoding...\n-----------\n\n");
        const long count = layout.parts < first ? static_cast<long>(layout.parts) : 0;
        message("\aCan't encode part %d of %ld... You're pulling my leg!\n", first, count);
        return RESULT_FAILED;
    }
    const int parts = static_cast<int>(layout.parts);
    const int lines_per_part = layout.lines_per_part;

    std::string base = input_parts.name;
    std::string short_ext = input_parts.ext;
    make_short_name(base, short_ext);
    const std::string base_upper = to_upper(base);
    const std::string short_name = short_ext.empty() ? base_upper : base_upper + "." + to_upper(short_ext);

    const bool renamed = !run_settings.output_base.empty();
    const std::string out_stem = renamed ? renamed_stem(base) : prefix + base;
    const std::string list_name = renamed ? out_stem + ".fls" : prefix + "kavro.fls";
    const std::string upload_name = out_stem + ".upl";
    auto part_name = [&](int p) {
        if (parts == 1) return out_stem + ".kav";
        char number[8];
        snprintf(number, sizeof number, ".p%02x", p);
        return out_stem + number;
    };

    int last = last_selected_part();
    if (last > parts) last = parts;
    // No output may be a file this run reads (the input, a format file):
    // checked for every name before anything is written.
    if ((run_settings.write_file_list || run_settings.simulate) &&
        refuse_overwriting_input(list_name.c_str()))
        return RESULT_FAILED;
    if (join && refuse_overwriting_input(upload_name.c_str())) return RESULT_FAILED;

    RecoveryFilesJob recovery{name, run_settings.fec_percent, static_cast<int32_t>(length), timestamp,
                              lines_per_part, short_name, long_name, out_stem, &decoration};
    RecoveryDescriptor recovery_plan{};
    if (run_settings.fec_percent > 0) {
        if (!plan_recovery_files(recovery, recovery_plan)) {
            message("\aNo recovery files for this file size. Break.\n");
            return RESULT_FAILED;
        }
        for (int f = 1; f <= recovery_plan.file_count; ++f)
            if (refuse_overwriting_input(recovery_file_name(out_stem, f).c_str())) return RESULT_FAILED;
    }
    for (int p = first; !join && p <= last; ++p)
        if (run_settings.part_selection[p] && refuse_overwriting_input(part_name(p).c_str()))
            return RESULT_FAILED;

    if (run_settings.simulate) {
        if (!write_file_list_file(list_name, parts, base, recovery_plan.file_count))
            return RESULT_NO_FILE_LIST;
        message("\nNumber of parts: %d, Filename of parts: \"%s\"\n", parts, base.c_str());
        return RESULT_OK;
    }

    message("\n-----------\nEncoding...\n-----------\n\n");

    if (first > parts) {
        message("\aCan't encode part %d of %d... You're pulling my leg!\n", first, parts);
        return RESULT_FAILED;
    }

    BufferedFile output;
    std::vector<std::string> written;  // removed again if the input changes under us
    char line[LINE_BUFFER_SIZE];
    // One part's bytes, read in one call, and its own lines' text.
    std::vector<uint8_t> part_bytes(static_cast<size_t>(layout.block_bytes));
    PartText part_text(lines_per_part, file_line_end());
    // With every part selected the recovery lines come from the bytes read here.
    RecoveryFeed recovery_feed;
    if (run_settings.fec_percent > 0 && first == 1 && last == parts &&
        std::all_of(run_settings.part_selection + 1, run_settings.part_selection + parts + 1,
                    [](bool selected) { return selected; }))
        begin_recovery_feed(recovery, &recovery_feed);

    for (int p = 1; p <= parts; ++p) {
        const bool selected = run_settings.part_selection[p];
        const std::string output_name = join ? upload_name : part_name(p);

        if (!output.stream) {
            if (selected) confirm_overwrite(output_name.c_str());
            if ((join && p == 1) || (!join && selected)) {
                if (!output.open_output(output_name.c_str())) {
                    message("\n\n\aWrite error. Break.\n");
                    return RESULT_FAILED;
                }
                written.push_back(output_name);
            }
        }
        if (!selected) {
            fseek(input.stream, static_cast<long>(layout.block_bytes), SEEK_CUR);
            continue;
        }

        int lines_in_part = lines_per_part;
        if (p == parts && parts > 1) {
            const int64_t rest = length % layout.block_bytes;
            if (rest != 0) lines_in_part = static_cast<int>((rest + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES);
        }

        write_decoration(output.stream, decoration.top, long_name, 'p', p, parts);
        part_text.clear();
        format_start_line(line, p, parts, short_name.c_str(), static_cast<int32_t>(length),
                          lines_in_part, lines_per_part);
        part_text.add_line(line);
        if (p == 1) {
            format_extended_name_line(line, long_name.c_str());
            part_text.add_line(line);
        }
        // A file that ends early ends the lines.
        const size_t got = fread(part_bytes.data(), 1,
                                 static_cast<size_t>(lines_in_part) * LINE_DATA_BYTES, input.stream);
        feed_recovery_bytes(&recovery_feed, part_bytes.data(), got);
        part_text.add_data_lines(part_bytes.data(), got,
                                 static_cast<int>((got + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES));
        format_stop_line(line, base_upper.c_str(), p, parts, timestamp);
        part_text.add_line(line);
        // The lines already hold the file's line ends: one write, no
        // translation.
        const bool part_written = write_text_verbatim(output.stream, part_text.data(), part_text.size());
        write_decoration(output.stream, decoration.bottom, short_name, 'p', p, parts);

        // The part must carry exactly the bytes measured at the start: a file
        // that shrinks, grows or fails to read while it is encoded would give
        // parts that decode to something else.
        const int64_t part_start = int64_t{p - 1} * layout.block_bytes;
        const int64_t expected = std::min(layout.block_bytes, length - part_start);
        const bool input_intact = static_cast<int64_t>(got) == expected && !ferror(input.stream) &&
                                  (p != parts || fgetc(input.stream) == EOF) && !ferror(input.stream);
        if (!input_intact) {
            output.close();
            for (const std::string &w : written) remove_file(w.c_str());
            message("\a'%s' changed while it was read. Break.\n", name);
            return RESULT_FAILED;
        }
        // A part cut short by a write error looks complete by its name: it
        // is removed, the parts finished before it stay.
        if (!part_written || write_has_failed() || !output.flush_ok() || (!join && !output.close())) {
            output.close();
            remove_file(output_name.c_str());
            message("\n\aWrite error. Break.\n");
            return RESULT_FAILED;
        }
        if (join && decoration.bottom.empty()) {
            fputs(run_settings.line_separator, output.stream);
            fputs(run_settings.line_separator, output.stream);
        }
        if (p == last) break;
    }
    if (join && !output.close()) {
        remove_file(upload_name.c_str());
        message("\n\aWrite error. Break.\n");
        return RESULT_FAILED;
    }

    message("Encoded '%s.%s'", out_stem.c_str(), parts == 1 ? "kav" : "p01");
    if (parts > 1) message(" through '%s.p%02x'", out_stem.c_str(), parts);
    message(".\n");
    if (run_settings.fec_percent > 0) {
        std::vector<std::string> recovery_written;
        const ResultCode r = write_recovery_files(recovery, &recovery_feed, &recovery_written);
        if (r != RESULT_OK) {
            for (const std::string &w : recovery_written) remove_file(w.c_str());
            return r;
        }
    }
    if (join) message("\n\nCombined output written to '%s'\n", upload_name.c_str());
    message("\n\nEncoding successful!\n");

    if (run_settings.write_file_list &&
        !write_file_list_file(list_name, parts, base, recovery_plan.file_count)) {
        return RESULT_NO_FILE_LIST;
    }
    return RESULT_OK;
}
