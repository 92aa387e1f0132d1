#include "encoder/encoder_streams.h"

#include "runtime/run_state.h"
#include "fileutil/file_ops.h"
#include "fileutil/platform.h"

void BufferedFile::attach_buffer() {
    // Kept from one stream to the next: the encoder opens one per part.
    const size_t size = run_settings.io_buffer_size > 0 ? run_settings.io_buffer_size : IO_BUFFER_SIZE;
    if (buffer_.size() != size) buffer_.assign(size, 0);
    setvbuf(stream, buffer_.data(), _IOFBF, buffer_.size());
}

bool BufferedFile::open_input(const char *name, Buffering buffering) {
    close();
    // A directory opens as a stream on some systems; only files are input.
    stream = open_input_file(name);
    if (!stream) return false;
    if (buffering == BLOCK_READS) setvbuf(stream, nullptr, _IONBF, 0);
    else attach_buffer();
    return true;
}

bool BufferedFile::open_output(const char *name) {
    close();
    stream = open_text_output(name);
    if (!stream) return false;
    attach_buffer();
    return true;
}

int64_t BufferedFile::length() {
    if (fseek(stream, 0, SEEK_END) != 0) return -1;
    long end = ftell(stream);
    if (fseek(stream, 0, SEEK_SET) != 0) return -1;
    return end;
}

bool BufferedFile::flush_ok() { return fflush(stream) == 0 && !ferror(stream); }

bool BufferedFile::close() {
    if (!stream) return true;
    bool ok = flush_ok();
    if (fclose(stream) != 0) ok = false;
    stream = nullptr;
    return ok;
}
