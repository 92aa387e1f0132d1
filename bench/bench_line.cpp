// The per-line steps on their own, without process start-up or file
// system: both checks of a line, the line encoder, the line decoder (with
// and without its data check) on every codec path this processor has, and
// the line reader over a part file held in the page cache. The CRC fed byte
// by byte and read_line with a call per character are measured beside them
// as the baseline the steps replaced.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_kernels.h"
#include "codec/line_shape.h"
#include "fileutil/stream_io.h"

namespace {

constexpr int LINES = 4096;  // 4096 different lines, about 280 KB of text

struct Samples {
    std::vector<uint8_t> blocks;   // LINES blocks of 62 bytes
    std::vector<char> lines;       // their encoded lines, LINE_BUFFER_SIZE apart
    std::string part_text;         // the lines with CR LF, as in a part file
};

const Samples &samples() {
    static Samples s = [] {
        init_crc_table();
        init_code_table();
        init_decode_table();
        Samples out;
        std::mt19937 rng(31);
        out.blocks.resize(size_t{LINES} * LINE_DATA_BYTES);
        for (uint8_t &b : out.blocks) b = static_cast<uint8_t>(rng());
        out.lines.resize(size_t{LINES} * LINE_BUFFER_SIZE);
        for (int i = 0; i < LINES; i++) {
            char *line = &out.lines[size_t(i) * LINE_BUFFER_SIZE];
            encode_data_line(&out.blocks[size_t(i) * LINE_DATA_BYTES], i % MAX_LINES_PER_PART, line);
            out.part_text.append(line, LINE_LENGTH);
            out.part_text += "\r\n";
        }
        return out;
    }();
    return s;
}

const char *line_at(size_t i) { return &samples().lines[(i % LINES) * LINE_BUFFER_SIZE]; }

// Runs the body on the path given as the benchmark's argument, skipping a
// path the processor does not have.
template <typename Body>
void on_path(benchmark::State &state, Body body) {
    const CodecPath path = static_cast<CodecPath>(state.range(0));
    const CodecPath previous = codec_path();
    if (!set_codec_path(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    state.SetLabel(codec_path_name(path));
    body();
    set_codec_path(previous);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BothChecks(benchmark::State &state) {
    on_path(state, [&] {
        size_t i = 0;
        for (auto _ : state) benchmark::DoNotOptimize(compute_checks(line_at(i++)));
    });
}

void BM_BothChecksByteByByte(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        const uint8_t *s = reinterpret_cast<const uint8_t *>(line_at(i++));
        uint16_t data = 0, line = 0;
        for (int p = 0; p < 64; p++) data = crc_update(data, s[p]);
        for (int p = 66; p >= 0; p--) line = crc_update(line, s[p]);
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EncodeLine(benchmark::State &state) {
    on_path(state, [&] {
        const uint8_t *blocks = samples().blocks.data();
        char line[LINE_BUFFER_SIZE];
        size_t i = 0;
        for (auto _ : state) {
            encode_data_line(blocks + (i % LINES) * LINE_DATA_BYTES, static_cast<int>(i % 512), line);
            benchmark::DoNotOptimize(line);
            i++;
        }
    });
}

// A part's worth of lines in one call, as the encoder writes them.
void BM_EncodePart(benchmark::State &state) {
    on_path(state, [&] {
        std::vector<char> text(size_t{MAX_LINES_PER_PART} * (LINE_LENGTH + 1));
        for (auto _ : state) {
            encode_data_lines(samples().blocks.data(), 0, MAX_LINES_PER_PART, text.data(), LINE_LENGTH + 1);
            benchmark::DoNotOptimize(text.data());
        }
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MAX_LINES_PER_PART);
}

// What the decoder does with each clean line: its data check, then its bytes.
void BM_DecodeLine(benchmark::State &state) {
    on_path(state, [&] {
        uint8_t block[LINE_DATA_BYTES];
        size_t i = 0;
        for (auto _ : state) {
            const char *line = line_at(i++);
            int carried = 0, number = 0;
            read_data_field(line, carried, number);
            const bool good = compute_data_check(line) == carried;
            benchmark::DoNotOptimize(good);
            decode_data_block(line, block);
            benchmark::DoNotOptimize(block);
        }
    });
}

// The decoder's step for a received line: shape, both checks and the
// decoding in one.
void BM_DecodeIntactLine(benchmark::State &state) {
    on_path(state, [&] {
        uint8_t block[LINE_DATA_BYTES];
        size_t i = 0;
        for (auto _ : state) {
            const bool good = decode_intact_line(line_at(i++), block);
            benchmark::DoNotOptimize(good);
            benchmark::DoNotOptimize(block);
        }
    });
}

FILE *part_file() {
    FILE *f = tmpfile();
    const std::string &text = samples().part_text;
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    return f;
}

// Every line of the part text, as the decoder reads it (pieces of 80).
void BM_LineReader(benchmark::State &state) {
    FILE *f = part_file();
    char line[84];
    for (auto _ : state) {
        rewind(f);
        LineReader reader(f);
        while (reader.read_line(line, 80)) benchmark::DoNotOptimize(line);
    }
    fclose(f);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LINES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples().part_text.size()));
}

void BM_ReadLineByCharacter(benchmark::State &state) {
    FILE *f = part_file();
    char line[84];
    for (auto _ : state) {
        rewind(f);
        while (read_line(line, 80, f)) benchmark::DoNotOptimize(line);
    }
    fclose(f);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LINES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples().part_text.size()));
}

void paths(benchmark::internal::Benchmark *b) {
    b->Arg(CODEC_PORTABLE)->Arg(CODEC_X86_AVX2);
}

BENCHMARK(BM_BothChecks)->Apply(paths);
BENCHMARK(BM_BothChecksByteByByte);
BENCHMARK(BM_EncodeLine)->Apply(paths);
BENCHMARK(BM_EncodePart)->Apply(paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLine)->Apply(paths);
BENCHMARK(BM_DecodeIntactLine)->Apply(paths);
BENCHMARK(BM_LineReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLineByCharacter)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
