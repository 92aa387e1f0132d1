// Recovery files on an 8 MB file in parts of 512 lines: encoding with
// "-FEC 5" against encoding without, and decoding with 2 % of the data
// lines lost and rebuilt from the recovery lines against decoding the
// undamaged parts alone (and the undamaged parts beside their recovery
// files, which adds reading them and the whole-file check), in one run.
// The ratios follow the table.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/decode_parts.h"
#include "decoder/index_info.h"
#include "encoder/encode_file.h"
#include "runtime/run_state.h"

namespace {

// At 62 bytes a line this gives 129033 lines, so 253 parts of up to 512 lines, the last holding 9.
// That stays within the 255 part names the fixture loops over.
constexpr size_t FILE_SIZE = 8000000;
constexpr int32_t FULL_PARTS = 31744;  // 512 lines of 62 bytes

// Run before each encode or decode, so that no run inherits settings from the one before. A caller
// that wants recovery files sets fec_percent after this call, because the reset comes first here.
void begin_run() {
    reset_run_settings();
    static FILE *sink = fopen("/dev/null", "w");
    set_message_stream(sink);
    run_settings.assume_yes = run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    // An index object still present from an earlier run is used again; a new one is made only when
    // the pointer is null.
    if (!run_index_info) run_index_info = new IndexInfo();
}

// A file that can't be opened gives an empty string, just as an empty file does; the fixture takes
// either as the end of a series.
std::string read_all(const std::string &name) {
    std::string out;
    FILE *f = fopen(name.c_str(), "rb");
    char buffer[65536];
    size_t n;
    while (f && (n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    if (f) fclose(f);
    return out;
}

void write_all(const std::string &name, const std::string &bytes) {
    FILE *f = fopen(name.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Drops every fiftieth data line of a part file (2 %).
std::string drop_lines(const std::string &part) {
    std::string out;
    size_t start = 0;
    int data_line = 0;
    while (start < part.size()) {
        size_t end = part.find("\r\n", start);
        if (end == std::string::npos) end = part.size();
        const std::string line = part.substr(start, end - start);
        // Start and stop lines that happen to be 69 characters long are kept, as is a line
        // beginning with a slash.
        const bool is_data = line.size() == 69 && line.compare(0, 4, " go_") != 0 &&
                             line.compare(0, 6, " stop_") != 0 && line[0] != '/';
        if (!(is_data && data_line++ % 50 == 17)) out += line + "\r\n";
        // After a last line without CR LF this passes the end of the text, which ends the loop.
        start = end + 2;
    }
    return out;
}

struct Fixture {
    std::string root, sender, clean_dir, checked_dir, lossy_dir;
};

// Built once, at the first call, and shared by all benchmarks. They call it before their timed
// loop, so making the files is not measured. The decode directories hold copies, so later encoding
// in the sender directory doesn't touch them.
const Fixture &fixture() {
    static Fixture f = [] {
        Fixture fx;
        char pattern[] = "/tmp/kavro-bench-fec-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        fx.root = mkdtemp(pattern);
        fx.sender = fx.root + "/sender/";
        fx.clean_dir = fx.root + "/clean/";
        fx.checked_dir = fx.root + "/checked/";
        fx.lossy_dir = fx.root + "/lossy/";
        for (const std::string &d : {fx.sender, fx.clean_dir, fx.checked_dir, fx.lossy_dir})
            if (mkdir(d.c_str(), 0755) != 0) abort();
        // The fixed seed gives the same input bytes in every run of the program, which keeps
        // results comparable.
        std::mt19937 rng(42);
        std::string data(FILE_SIZE, '\0');
        for (char &c : data) c = static_cast<char>(rng());
        write_all(fx.sender + "big.bin", data);
        begin_run();
        run_settings.fec_percent = 5;
        if (chdir(fx.sender.c_str()) != 0) abort();
        if (encode_file("big.bin", FULL_PARTS, nullptr, false, FormatFileChoice(), true) != RESULT_OK)
            abort();
        for (int p = 1; p <= 255; p++) {
            char name[16];
            snprintf(name, sizeof name, "big.p%02x", p);
            const std::string part = read_all(fx.sender + name);
            if (part.empty()) break;
            write_all(fx.clean_dir + name, part);
            write_all(fx.checked_dir + name, part);
            write_all(fx.lossy_dir + name, drop_lines(part));
        }
        for (int q = 1; q <= 255; q++) {
            char name[16];
            snprintf(name, sizeof name, "big.q%02x", q);
            const std::string file = read_all(fx.sender + name);
            if (file.empty()) break;
            // Recovery files are copied whole; only the part files in this directory lose lines.
            write_all(fx.lossy_dir + name, file);
            write_all(fx.checked_dir + name, file);
        }
        return fx;
    }();
    return f;
}

void encode_with(benchmark::State &state, int percent) {
    if (chdir(fixture().sender.c_str()) != 0) abort();
    for (auto _ : state) {
        state.PauseTiming();
        begin_run();
        run_settings.fec_percent = percent;
        state.ResumeTiming();
        if (encode_file("big.bin", FULL_PARTS, nullptr, false, FormatFileChoice(), true) != RESULT_OK)
            state.SkipWithError("encode failed");
    }
    // Counts bytes of the original, not of the encoded text, so the rates with and without
    // recovery files compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

void decode_in(benchmark::State &state, const std::string &dir) {
    if (chdir(dir.c_str()) != 0) abort();
    for (auto _ : state) {
        state.PauseTiming();
        // Clears what an earlier iteration may have left, so that each decode starts from the part
        // files again. A name that doesn't exist is no problem, as the result of remove is
        // ignored.
        remove("big.bin");
        remove("big.kmf");
        remove("big.err");
        begin_run();
        state.ResumeTiming();
        if (decode_parts("big") != RESULT_OK) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

void BM_EncodeWithoutFec(benchmark::State &state) { encode_with(state, 0); }
void BM_EncodeFec5(benchmark::State &state) { encode_with(state, 5); }
void BM_DecodeUndamaged(benchmark::State &state) { decode_in(state, fixture().clean_dir); }
void BM_DecodeUndamagedWithRecoveryFiles(benchmark::State &state) { decode_in(state, fixture().checked_dir); }
void BM_DecodeTwoPercentLostRebuilt(benchmark::State &state) { decode_in(state, fixture().lossy_dir); }

// Finalize looks the times up by these function names, so a renamed benchmark must be renamed
// there too. All five share one unit because the adjusted times are expressed in it and are
// divided by each other.
BENCHMARK(BM_EncodeWithoutFec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFec5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUndamaged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUndamagedWithRecoveryFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTwoPercentLostRebuilt)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // Repetitions share a name, so the last one stays; the median arrives under its own name
        // with the suffix _median.
        for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double plain = time_of("BM_EncodeWithoutFec"), fec = time_of("BM_EncodeFec5");
        const double clean = time_of("BM_DecodeUndamaged");
        const double checked = time_of("BM_DecodeUndamagedWithRecoveryFiles");
        const double rebuilt = time_of("BM_DecodeTwoPercentLostRebuilt");
        // A benchmark left out by a filter has time 0, so the check avoids dividing by it.
        if (plain > 0) printf("\nencode -FEC 5 / encode without: %.2f (goal at most 1.5)\n", fec / plain);
        if (clean > 0)
            printf("decode 2 %% lost and rebuilt / undamaged decode: %.2f (goal at most 2); "
                   "undamaged with recovery files / undamaged: %.2f\n",
                   rebuilt / clean, checked / clean);
    }

private:
    // The median when the runs were repeated.
    double time_of(const std::string &name) {
        // Indexing the map adds a missing name with 0, which is why this method can't be const.
        return times_.count(name + "_median") ? times_[name + "_median"] : times_[name];
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after the last benchmark, since the decodes read from these directories. If no
    // benchmark ran, this call builds the fixture first.
    const std::string cleanup = "rm -rf " + fixture().root;
    if (system(cleanup.c_str()) != 0) return 1;
    return 0;
}
