// The recovery code on the largest file (130,560 data lines, 8,094,720
// bytes): computing 5 % recovery symbols, rebuilding one group with 2 % of
// its data lost, and rebuilding the whole file with 2 % of its lines lost
// (as whole parts of 138 lines, and scattered; survivors read from copies
// sorted by group, and once straight from the file in line order). The
// references, measured in
// the same run: a copy of the data, and the line conversion at the heart of
// a plain encode (62 bytes to a checked line) and of a clean decode (back).
// After the table the ratios to the references are printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_format.h"
#include "erasure/field.h"
#include "erasure/kernels.h"
#include "erasure/rebuild_group.h"
#include "erasure/recovery_encoder.h"
#include "erasure/recovery_layout.h"

namespace {

// Measures the recovery code against two kinds of reference, a plain memory copy and the line
// conversion, over one shared set of random symbols. fixture() builds that set on first use: the
// data, its recovery symbols, the encoded lines, copies sorted by group and two loss patterns. The
// encode and rebuild benchmarks select a kernel and then run the shared helpers encode_recovery()
// and rebuild(). Because the selected kernel is global state, selected_best() has to record the
// automatic choice before a benchmark changes it, which main() ensures. RatioReporter collects the
// fastest repetitions and prints the quotients at the end.
constexpr int32_t DATA_LINES = 130560;
constexpr int32_t RECOVERY_LINES = 6528;  // 5 %
constexpr int32_t PART_LINES = 138;

// Built once and then handed out as const, so the benchmarks share it without changing one
// another's input. In the nested vectors the outer index is the group number.
struct Fixture {
    RecoveryLayout layout;
    std::vector<uint8_t> data;      // DATA_LINES symbols
    std::vector<uint8_t> recovery;  // RECOVERY_LINES symbols
    std::vector<char> lines;        // the data as checked lines
    // The same symbols sorted by group, as a receiver might keep them.
    std::vector<std::vector<uint8_t>> group_data, group_rows;
    // Per group: lost data indices and lost rows, for the two patterns.
    std::vector<std::vector<int32_t>> parts_lost, scattered_lost;
};

// The index counts symbols, not bytes, and is not checked against the size of the vector.
const uint8_t *symbol_of(const std::vector<uint8_t> &v, int32_t i) {
    return v.data() + static_cast<size_t>(i) * RECOVERY_SYMBOL_BYTES;
}

// Turns file line numbers into positions within their groups, using data_place(). The set delivers
// the lines in ascending order and without duplicates, so no position is listed twice. The result
// has an entry for each group, empty where nothing was lost.
std::vector<std::vector<int32_t>> split(const RecoveryLayout &layout, const std::set<int32_t> &lines) {
    std::vector<std::vector<int32_t>> per_group(layout.group_count);
    for (int32_t line : lines) {
        const SymbolPlace p = data_place(layout, line);
        per_group[p.group].push_back(p.index);
    }
    return per_group;
}

const Fixture &fixture() {
    static Fixture f = [] {
        Fixture fx;
        init_erasure_tables();
        init_crc_table();
        init_code_table();
        init_decode_table();
        // A refused layout leaves nothing to measure, so the process stops here.
        if (!make_recovery_layout(DATA_LINES, RECOVERY_LINES, &fx.layout)) abort();
        std::mt19937 rng(42);
        fx.data.resize(static_cast<size_t>(DATA_LINES) * RECOVERY_SYMBOL_BYTES);
        for (uint8_t &b : fx.data) b = static_cast<uint8_t>(rng());
        RecoveryEncoder encoder;
        begin_recovery_encoder(&encoder, fx.layout);
        for (int32_t i = 0; i < DATA_LINES; i++) feed_data_symbol(&encoder, symbol_of(fx.data, i));
        finish_recovery_encoder(&encoder);
        fx.recovery.resize(static_cast<size_t>(RECOVERY_LINES) * RECOVERY_SYMBOL_BYTES);
        for (int32_t j = 0; j < RECOVERY_LINES; j++)
            recovery_symbol(encoder, j, fx.recovery.data() + static_cast<size_t>(j) * RECOVERY_SYMBOL_BYTES);
        end_recovery_encoder(&encoder);
        fx.lines.resize(static_cast<size_t>(DATA_LINES) * LINE_BUFFER_SIZE);
        for (int32_t i = 0; i < DATA_LINES; i++)
            encode_data_line(symbol_of(fx.data, i), i % 512, fx.lines.data() + static_cast<size_t>(i) * LINE_BUFFER_SIZE);
        // 2 % of the lines: 19 whole parts, or 2,611 lines anywhere.
        std::set<int32_t> parts, scattered;
        // Rounded up, so a short last part counts too: 130,560 / 138 gives 947 parts, and 2 % of
        // those is about 19.
        const int32_t part_count = (DATA_LINES + PART_LINES - 1) / PART_LINES;
        std::set<int32_t> lost_parts;
        while (lost_parts.size() < 19) lost_parts.insert(static_cast<int32_t>(rng() % part_count));
        for (int32_t p : lost_parts)
            for (int32_t line = p * PART_LINES; line < (p + 1) * PART_LINES && line < DATA_LINES; line++)
                parts.insert(line);
        while (scattered.size() < DATA_LINES / 50) scattered.insert(static_cast<int32_t>(rng() % DATA_LINES));
        // Symbol i of group q is copied from the file position that data_line_of() or
        // recovery_index_of() names. Source relies on this: both of its reading orders must return
        // the same bytes for the same index, and differ only in where in memory they find them.
        for (int32_t q = 0; q < fx.layout.group_count; q++) {
            std::vector<uint8_t> d, r;
            for (int32_t i = 0; i < group_data_count(fx.layout, q); i++) {
                const uint8_t *s = symbol_of(fx.data, data_line_of(fx.layout, q, i));
                d.insert(d.end(), s, s + RECOVERY_SYMBOL_BYTES);
            }
            for (int32_t i = 0; i < group_recovery_count(fx.layout, q); i++) {
                const uint8_t *s = symbol_of(fx.recovery, recovery_index_of(fx.layout, q, i));
                r.insert(r.end(), s, s + RECOVERY_SYMBOL_BYTES);
            }
            fx.group_data.push_back(d);
            fx.group_rows.push_back(r);
        }
        fx.parts_lost = split(fx.layout, parts);
        fx.scattered_lost = split(fx.layout, scattered);
        return fx;
    }();
    return f;
}

// Reads the survivors of one group, from the file in line order or from
// the copies sorted by group.
struct Source {
    // The callbacks receive a Source through a void pointer, so the object must stay alive for the
    // whole rebuild_group call. It owns none of the data it refers to.
    const Fixture *f;
    int32_t group;
    bool file_order;
    static bool read_data(void *context, int32_t index, uint8_t *symbol) {
        const Source &s = *static_cast<const Source *>(context);
        memcpy(symbol,
               s.file_order ? symbol_of(s.f->data, data_line_of(s.f->layout, s.group, index))
                            : symbol_of(s.f->group_data[s.group], index),
               RECOVERY_SYMBOL_BYTES);
        // The symbols are in memory, so a read has no way to fail here.
        return true;
    }
    static bool read_recovery(void *context, int32_t row, uint8_t *symbol) {
        const Source &s = *static_cast<const Source *>(context);
        memcpy(symbol,
               s.file_order ? symbol_of(s.f->recovery, recovery_index_of(s.f->layout, s.group, row))
                            : symbol_of(s.f->group_rows[s.group], row),
               RECOVERY_SYMBOL_BYTES);
        return true;
    }
};

// The implementation chosen automatically (each benchmark may change it).
ErasureKernel selected_best() {
    // The static is set by the first call and keeps that value afterwards. If the first call came
    // after a benchmark had selected the scalar kernel, scalar would be recorded as the best one.
    static const ErasureKernel best = selected_erasure_kernel();
    return best;
}

const char *kernel_label(ErasureKernel kernel) {
    switch (kernel) {
    case ErasureKernel::scalar: return "scalar";
    case ErasureKernel::ssse3: return "ssse3";
    case ErasureKernel::avx2: return "avx2";
    }
    // Reached only by a value outside the three enumerators.
    return "?";
}

// Credits each iteration with the whole file, 8,094,720 bytes, so that the rates share one basis.
// The cast comes first because the product passes the 32-bit range after 266 iterations.
void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_LINES * RECOVERY_SYMBOL_BYTES);
}

void BM_ReferenceCopy(benchmark::State &state) {
    const Fixture &f = fixture();
    std::vector<uint8_t> copy(f.data.size());
    for (auto _ : state) {
        memcpy(copy.data(), f.data.data(), f.data.size());
        // Makes the compiler treat the copied bytes as observed; otherwise it could drop a memcpy
        // whose result is not read.
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

void BM_ReferenceLineEncode(benchmark::State &state) {
    const Fixture &f = fixture();
    char line[LINE_BUFFER_SIZE + 1];
    for (auto _ : state) {
        for (int32_t i = 0; i < DATA_LINES; i++) {
            // Line numbers wrap at 512, as they do for the lines stored in the fixture: symbol 512
            // is numbered 0 again.
            encode_data_line(symbol_of(f.data, i), i % 512, line);
            benchmark::DoNotOptimize(line);
        }
    }
    set_bytes(state);
}

void BM_ReferenceLineDecode(benchmark::State &state) {
    const Fixture &f = fixture();
    uint8_t block[LINE_DATA_BYTES];
    for (auto _ : state) {
        for (int32_t i = 0; i < DATA_LINES; i++) {
            // Converts only the 62 bytes back and compares no check characters, so this reference
            // is the bare conversion.
            decode_data_block(f.lines.data() + static_cast<size_t>(i) * LINE_BUFFER_SIZE, block);
            benchmark::DoNotOptimize(block);
        }
    }
    set_bytes(state);
}

// Selects the kernel for the calls that follow. On false the benchmark is already marked as
// skipped, and the caller must return without entering its timing loop.
bool use_kernel(benchmark::State &state, ErasureKernel kernel) {
    if (!select_erasure_kernel(kernel)) {
        state.SkipWithError("kernel not available");
        return false;
    }
    return true;
}

void encode_recovery(benchmark::State &state, ErasureKernel kernel) {
    const Fixture &f = fixture();
    if (!use_kernel(state, kernel)) return;
    uint8_t out[RECOVERY_SYMBOL_BYTES];
    for (auto _ : state) {
        // The encoder is created and ended inside the loop, so its set-up and release are part of
        // the measured time, along with fetching the recovery symbols.
        RecoveryEncoder encoder;
        begin_recovery_encoder(&encoder, f.layout);
        for (int32_t i = 0; i < DATA_LINES; i++) feed_data_symbol(&encoder, symbol_of(f.data, i));
        finish_recovery_encoder(&encoder);
        for (int32_t j = 0; j < RECOVERY_LINES; j++) {
            recovery_symbol(encoder, j, out);
            benchmark::DoNotOptimize(out);
        }
        end_recovery_encoder(&encoder);
    }
    state.counters["storage_MiB"] = static_cast<double>(recovery_encoder_storage_bytes(f.layout)) / (1 << 20);
    set_bytes(state);
}

// Rebuilds the listed losses of one group, or of each group in turn when only_group is negative.
// The outer index of lost is the group number, and file_order selects which copy of the survivors
// Source reads.
void rebuild(benchmark::State &state, const std::vector<std::vector<int32_t>> &lost, int32_t only_group,
             ErasureKernel kernel, bool file_order = false) {
    const Fixture &f = fixture();
    if (!use_kernel(state, kernel)) return;
    // The workspace and the output buffer are created once and shared by the groups and
    // iterations, so creating them is not timed. The buffer has room for the whole file, hence for
    // the losses of whichever group comes next.
    RebuildWorkspace workspace;
    std::vector<uint8_t> out(static_cast<size_t>(DATA_LINES) * RECOVERY_SYMBOL_BYTES);
    int32_t lost_count = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the counter shows the losses of one pass and not a running
        // total: 2,611 for the scattered pattern over the whole file.
        lost_count = 0;
        for (int32_t q = 0; q < f.layout.group_count; q++) {
            if (only_group >= 0 && q != only_group) continue;
            Source source{&f, q, file_order};
            const std::vector<int32_t> &l = lost[q];
            // Each group writes its symbols from the start of out, overwriting those of the group
            // before it.
            RebuildResult r = rebuild_group(f.layout, q, l.data(), static_cast<int32_t>(l.size()), nullptr, 0,
                                            GroupSymbolSource{Source::read_data, Source::read_recovery, &source},
                                            &workspace, out.data());
            if (r != RebuildResult::rebuilt) state.SkipWithError("rebuild refused");
            lost_count += static_cast<int32_t>(l.size());
        }
    }
    // Check once that the rebuilt symbols are the originals.
    const std::vector<int32_t> &l = lost[only_group >= 0 ? only_group : f.layout.group_count - 1];
    // After the loop out holds the last group rebuilt, so that is the group compared: the chosen
    // one, or the highest-numbered one when the whole file was rebuilt. Rebuilt symbol i belongs
    // to the i-th entry of the loss list. If that list is empty, nothing is compared.
    for (size_t i = 0; i < l.size(); i++) {
        const int32_t q = only_group >= 0 ? only_group : f.layout.group_count - 1;
        if (memcmp(out.data() + i * RECOVERY_SYMBOL_BYTES, symbol_of(f.data, data_line_of(f.layout, q, l[i])),
                   RECOVERY_SYMBOL_BYTES) != 0) {
            state.SkipWithError("rebuilt symbols differ");
            break;
        }
    }
    state.counters["lost"] = lost_count;
    // Capacities count elements, so they are weighted before the sum is divided by 2^20 to give
    // MiB. Capacity is used and not size because it shows the memory actually held.
    state.counters["workspace_MiB"] =
        static_cast<double>(workspace.symbols_size + workspace.erased.capacity() +
                            4 * workspace.scratch.capacity() + 4 * workspace.wanted.capacity() +
                            2 * workspace.logs.capacity()) /
        (1 << 20);
    set_bytes(state);
}

void BM_EncodeRecovery(benchmark::State &state) { encode_recovery(state, selected_best()); }
void BM_EncodeRecoveryScalar(benchmark::State &state) { encode_recovery(state, ErasureKernel::scalar); }
void BM_RebuildOneGroupScattered(benchmark::State &state) {
    rebuild(state, fixture().scattered_lost, 0, selected_best());
}
void BM_RebuildFileParts(benchmark::State &state) { rebuild(state, fixture().parts_lost, -1, selected_best()); }
void BM_RebuildFileScattered(benchmark::State &state) {
    rebuild(state, fixture().scattered_lost, -1, selected_best());
}
void BM_RebuildFileScatteredFileOrder(benchmark::State &state) {
    rebuild(state, fixture().scattered_lost, -1, selected_best(), true);
}
void BM_RebuildFileScatteredScalar(benchmark::State &state) {
    rebuild(state, fixture().scattered_lost, -1, ErasureKernel::scalar);
}

// One inverse transform of 2^k symbols, per butterfly (k 2^(k-1) of them).
void BM_InverseTransform(benchmark::State &state) {
    // Called for its side effect: the tables and the random data must exist before the kernel
    // runs.
    fixture();
    const int log_size = static_cast<int>(state.range(0));
    if (!use_kernel(state, static_cast<ErasureKernel>(state.range(1)))) return;
    const uint32_t n = 1u << log_size;
    std::vector<uint8_t> work(static_cast<size_t>(n) * WORK_SYMBOL_BYTES + 64);
    // Moves the start up to the next 64-byte boundary. An address that is 16 past a boundary is
    // moved by 48; one already on a boundary gives 64, which the outer remainder turns into 0. The
    // shift is at most 63, which the 64 spare bytes in work cover.
    uint8_t *data = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64) % 64;
    // The largest size, 2^16 = 65,536 symbols, stays below the 130,560 in the fixture. The buffer
    // is loaded once, so later iterations work on what the previous one left there.
    for (uint32_t i = 0; i < n; i++) load_work_symbol(symbol_of(fixture().data, static_cast<int32_t>(i)), data + i * 64);
    for (auto _ : state) kernel_ops().inverse_transform(data, log_size, 0, n);
    // For log_size 8 a transform has 8 * 128 = 1,024 butterflies. kIsRate divides the total by the
    // measured time and kInvert takes the reciprocal, so the stored value is seconds per
    // butterfly, which the console shows with a prefix such as n.
    state.counters["ns_per_butterfly"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * log_size * (n / 2),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddDerivative(benchmark::State &state) {
    // The argument is an exponent: 12 means 4,096 symbols and 16 means 65,536.
    const int log_size = static_cast<int>(state.range(0));
    const uint32_t n = 1u << log_size;
    std::vector<uint8_t> work(static_cast<size_t>(n) * WORK_SYMBOL_BYTES, 1);
    for (auto _ : state) kernel_ops().add_derivative(work.data(), log_size);
}

// Second argument: 0 scalar, 1 SSSE3, 2 AVX2.
BENCHMARK(BM_InverseTransform)->ArgsProduct({{8, 12, 16}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddDerivative)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond);

// Each is repeated and reported by its fastest repetition, the figure
// least disturbed by other work on the machine.
double fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }

// The statistic's name "min" is also what RatioReporter looks for, so the two must change
// together. Benchmarks registered without this macro have no such aggregate and do not enter the
// ratios.
#define ERASURE_BENCHMARK(f)                                                                      \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", fastest) \
        ->ReportAggregatesOnly(true)

ERASURE_BENCHMARK(BM_ReferenceCopy);
ERASURE_BENCHMARK(BM_ReferenceLineEncode);
ERASURE_BENCHMARK(BM_ReferenceLineDecode);
ERASURE_BENCHMARK(BM_EncodeRecovery);
ERASURE_BENCHMARK(BM_EncodeRecoveryScalar);
ERASURE_BENCHMARK(BM_RebuildOneGroupScattered);
ERASURE_BENCHMARK(BM_RebuildFileParts);
ERASURE_BENCHMARK(BM_RebuildFileScattered);
ERASURE_BENCHMARK(BM_RebuildFileScatteredFileOrder);
ERASURE_BENCHMARK(BM_RebuildFileScatteredScalar);

// Passes the runs on to the normal console output and notes the "min" aggregates on the way. The
// key is the bare function name, without the suffixes for repetitions and statistic, so it matches
// the strings in Finalize().
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The second and fourth arguments are lookup keys and must equal the benchmark function
        // names; the others are only printed.
        ratio("recovery encode (5 %)", "BM_EncodeRecovery", "line encode", "BM_ReferenceLineEncode");
        ratio("recovery encode (5 %)", "BM_EncodeRecovery", "copy", "BM_ReferenceCopy");
        ratio("file rebuild (2 %, parts)", "BM_RebuildFileParts", "line decode", "BM_ReferenceLineDecode");
        ratio("file rebuild (2 %, scattered)", "BM_RebuildFileScattered", "line decode", "BM_ReferenceLineDecode");
        ratio("file rebuild (2 %, scattered, read in file order)", "BM_RebuildFileScatteredFileOrder",
              "line decode", "BM_ReferenceLineDecode");
    }

private:
    void ratio(const char *what, const char *name, const char *reference, const char *reference_name) {
        // A name that was not measured reads as 0, so a ratio is left out when a filter or an
        // unavailable kernel removed either side. The benchmarks concerned share one time unit, so
        // it cancels out.
        const double a = times_[name], b = times_[reference_name];
        if (a > 0 && b > 0) printf("%s / %s: %.2f\n", what, reference, a / b);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Besides informing the reader, this makes the first call of selected_best(), before a
    // benchmark can select another kernel.
    printf("kernel: %s\n", kernel_label(selected_best()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
