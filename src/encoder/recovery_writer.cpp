/*
 * Writes the recovery files of a job from a running feed of the input bytes. The feed cuts the
 * byte stream into symbols of LINE_DATA_BYTES for the encoder and keeps a CRC-32 and a byte count
 * beside it. The order is begin, feed in file order, then write_recovery_files, which pads the
 * last symbol, finishes the encoder and ends the feed on every path once it has one in use. A feed
 * that missed bytes is dropped and the input is read again.
 */
#include "encoder/recovery_writer.h"

#include <cstdio>
#include <cstring>

#include "codec/crc32.h"
#include "codec/line_format.h"
#include "encoder/encoder_streams.h"
#include "erasure/recovery_encoder.h"
#include "fileutil/file_ops.h"
#include "runtime/run_state.h"

namespace {

// Results are not tested here: a failed write leaves the stream's error flag set, and flush_ok()
// sees it once the file is complete.
void write_line(FILE *out, const char *line) {
    fputs(line, out);
    fputs(run_settings.line_separator, out);
}

void write_payload(FILE *out, const uint8_t *payload, int number) {
    char line[LINE_BUFFER_SIZE];
    encode_data_line(payload, number, line);
    write_line(out, line);
}

// Feeds the whole input to the feed. False when the input does not hold
// exactly `length` bytes any more.
bool read_input(const RecoveryFilesJob &job, RecoveryFeed *feed) {
    BufferedFile input;
    if (!input.open_input(job.input_name)) return false;
    // A whole number of symbols, so full reads leave no carry and go to the encoder straight from
    // this block.
    std::vector<uint8_t> block(256 * LINE_DATA_BYTES);
    size_t got;
    while ((got = fread(block.data(), 1, block.size(), input.stream)) > 0) {
        feed_recovery_bytes(feed, block.data(), got);
        // Stops early on a file that has grown; one that has shrunk fails the equality test after
        // the loop.
        if (feed->fed > job.length) return false;
    }
    return feed->fed == job.length && !ferror(input.stream);
}

}  // namespace

// Numbers are hexadecimal: file 10 ends in ".q0a".
std::string recovery_file_name(const std::string &stem, int file) {
    char number[8];
    snprintf(number, sizeof number, ".q%02x", file & 0xFF);
    return stem + number;
}

bool plan_recovery_files(const RecoveryFilesJob &job, RecoveryDescriptor &d) {
    d = RecoveryDescriptor{};
    d.length = job.length;
    d.timestamp = job.timestamp;
    d.lines_per_part = job.lines_per_part;
    d.recovery_count = recovery_line_count(data_line_count(job.length), job.percent, job.lines_per_part);
    snprintf(d.short_name, sizeof d.short_name, "%s", job.short_name.c_str());
    snprintf(d.long_name, sizeof d.long_name, "%s", job.long_name.c_str());
    // snprintf has cut names that are too long to fit, so the original sizes are tested here and
    // such a job is refused, not written with a shortened name.
    return job.short_name.size() <= RECOVERY_SHORT_NAME && job.long_name.size() <= MAX_LONG_NAME &&
           finish_recovery_descriptor(d);
}

bool begin_recovery_feed(const RecoveryFilesJob &job, RecoveryFeed *feed) {
    RecoveryDescriptor d;
    RecoveryLayout layout;
    // The order matters: the layout needs the recovery_count that the plan fills in. If any step
    // fails, started stays false and later calls to feed_recovery_bytes do nothing.
    feed->started = plan_recovery_files(job, d) &&
                    make_recovery_layout(data_line_count(d.length), d.recovery_count, &layout) &&
                    begin_recovery_encoder(&feed->encoder, layout);
    feed->crc = 0;
    feed->fed = 0;
    feed->carry_used = 0;
    return feed->started;
}

void feed_recovery_bytes(RecoveryFeed *feed, const uint8_t *bytes, size_t n) {
    if (!feed->started) return;
    // Taken over the bytes as they arrive, so the zeros that later pad the last symbol never enter
    // the CRC.
    feed->crc = crc32_update(feed->crc, bytes, n);
    feed->fed += static_cast<int64_t>(n);
    // Completes a symbol begun by an earlier call. Were a symbol 100 bytes with 30 carried, a call
    // with 250 would take 70 to fill it, feed 100 directly and carry 80.
    if (feed->carry_used > 0) {
        const size_t take = n < LINE_DATA_BYTES - feed->carry_used ? n : LINE_DATA_BYTES - feed->carry_used;
        memcpy(feed->carry + feed->carry_used, bytes, take);
        feed->carry_used += take;
        bytes += take;
        n -= take;
        // All n bytes are used up here; going on would set carry_used to 0 and lose the unfinished
        // symbol.
        if (feed->carry_used < LINE_DATA_BYTES) return;
        feed_data_symbol(&feed->encoder, feed->carry);
        feed->carry_used = 0;
    }
    for (; n >= LINE_DATA_BYTES; bytes += LINE_DATA_BYTES, n -= LINE_DATA_BYTES)
        feed_data_symbol(&feed->encoder, bytes);
    memcpy(feed->carry, bytes, n);
    feed->carry_used = n;
}

// Clearing started makes a second call harmless.
void end_recovery_feed(RecoveryFeed *feed) {
    if (feed->started) end_recovery_encoder(&feed->encoder);
    feed->started = false;
}

ResultCode write_recovery_files(const RecoveryFilesJob &job, RecoveryFeed *feed,
                                std::vector<std::string> *written) {
    RecoveryDescriptor d;
    if (!plan_recovery_files(job, d)) {
        message("\aNo recovery files for this file size. Break.\n");
        return RESULT_FAILED;
    }
    // Declared at function level because feed may point to it until the last file is written.
    RecoveryFeed own;
    // The caller's feed counts only if it took exactly job.length bytes; a null or unstarted one
    // also leads to a fresh read.
    if (!feed || !feed->started || feed->fed != job.length) {
        // Not every byte passed by (parts were skipped): read the file again.
        if (feed) end_recovery_feed(feed);
        feed = &own;
        if (!begin_recovery_feed(job, feed)) {
            message("\aNo recovery files for this file size. Break.\n");
            return RESULT_FAILED;
        }
        if (!read_input(job, feed)) {
            end_recovery_feed(feed);
            message("\a'%s' changed while it was read. Break.\n", job.input_name);
            return RESULT_FAILED;
        }
    }
    // The last symbol is padded with zeros.
    if (feed->carry_used > 0) {
        memset(feed->carry + feed->carry_used, 0, LINE_DATA_BYTES - feed->carry_used);
        feed_data_symbol(&feed->encoder, feed->carry);
        feed->carry_used = 0;
    }
    RecoveryEncoder &encoder = feed->encoder;
    // Must be set before the descriptor payloads are built from d below.
    d.file_crc = feed->crc;
    if (!finish_recovery_encoder(&encoder)) {
        end_recovery_feed(feed);
        message("\a'%s' changed while it was read. Break.\n", job.input_name);
        return RESULT_FAILED;
    }

    uint8_t payload[LINE_DATA_BYTES];
    for (int f = 1; f <= d.file_count; ++f) {
        const std::string name = recovery_file_name(job.out_stem, f);
        confirm_overwrite(name.c_str());
        BufferedFile output;
        if (!output.open_output(name.c_str())) {
            end_recovery_feed(feed);
            message("\n\n\aWrite error. Break.\n");
            return RESULT_FAILED;
        }
        // Recorded as soon as the file exists, so the caller also learns of a file whose writing
        // fails later.
        written->push_back(name);
        write_decoration(output.stream, job.decoration->top, job.long_name, 'q', f, d.file_count);
        uint8_t a[LINE_DATA_BYTES], b[LINE_DATA_BYTES];
        descriptor_payload_a(d, f, a);
        descriptor_payload_b(d, f, b);
        // The same two payloads are written again after the recovery lines, so the descriptor
        // stands at both ends of the file.
        write_payload(output.stream, a, 0);
        write_payload(output.stream, b, 1);
        const int32_t count = recovery_lines_in_file(d, f);
        // Symbol numbers run on across files while line numbers start over in each: with 100 lines
        // per file, file 3 begins at symbol 200.
        const int32_t first = (f - 1) * d.lines_per_file;
        for (int32_t n = 0; n < count; ++n) {
            recovery_symbol(encoder, first + n, payload);
            write_payload(output.stream, payload, RECOVERY_FIRST_LINE + n);
        }
        write_payload(output.stream, a, RECOVERY_COPY_LINE);
        write_payload(output.stream, b, RECOVERY_COPY_LINE + 1);
        write_decoration(output.stream, job.decoration->bottom, job.short_name, 'q', f, d.file_count);
        // close() is called here for its result, which the destructor would drop; it comes last
        // because it clears the stream that flush_ok() needs.
        if (write_has_failed() || !output.flush_ok() || !output.close()) {
            end_recovery_feed(feed);
            message("\n\aWrite error. Break.\n");
            return RESULT_FAILED;
        }
    }
    end_recovery_feed(feed);
    message("Recovery lines: %ld for %ld data lines, in '%s'", static_cast<long>(d.recovery_count),
            static_cast<long>(data_line_count(d.length)), recovery_file_name(job.out_stem, 1).c_str());
    if (d.file_count > 1) message(" through '%s'", recovery_file_name(job.out_stem, d.file_count).c_str());
    message(".\n");
    return RESULT_OK;
}
