#include "decoder/line_decode.h"

#include <cstdint>

#include "codec/line_format.h"
#include "fileutil/stream_io.h"

void decode_line(FILE *out, const char *line, int count) {
    // Callers pass 0..62; anything outside is held to that range so no byte
    // beyond the block is ever written.
    if (count <= 0) return;
    if (count > LINE_DATA_BYTES) count = LINE_DATA_BYTES;
    uint8_t block[LINE_DATA_BYTES];
    decode_data_block(line, block);
    write_bytes(block, static_cast<size_t>(count), out);
}
