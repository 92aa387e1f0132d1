// Decoding a 2 MB file whose part files have 10 % of their data lines
// garbled (one character each), against the same file undamaged, in one
// run. After the table the ratio of the two figures is printed.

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
#include "runtime/run_state.h"
#include "encoder/encode_file.h"
#include "fileutil/platform.h"

namespace {

// Times decode_parts on two directories holding the same encoded file, one untouched and one with
// altered part files. The first call of fixture() creates a temporary tree, encodes random bytes
// and fills both directories; later calls return the same object. decode_in() then changes into
// one directory and decodes there repeatedly, resetting the run state and deleting earlier results
// outside the timed section. RatioReporter keeps each benchmark's time by name for the closing
// ratio, and main() removes the tree once the benchmarks are done.
constexpr size_t FILE_SIZE = 2 * 1024 * 1024;

// Puts the global run state back to a known start. The two settings are assigned after the reset
// so that it cannot undo them. The sink and the IndexInfo outlive the call: the stream is opened
// once and reused, and the object is allocated only while the pointer is null.
void begin_run() {
    reset_run_settings();
    static FILE *sink = fopen("/dev/null", "w");
    set_message_stream(sink);
    run_settings.assume_yes = run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    if (!run_index_info) run_index_info = new IndexInfo();
}

// A file that cannot be opened gives an empty string, which fixture() uses to notice that it has
// passed the last part.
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

// Garbles one character in every tenth data line of a part file.
std::string garble(const std::string &part, std::mt19937 &rng) {
    std::string out;
    size_t start = 0;
    int data_line = 0;
    while (start < part.size()) {
        size_t end = part.find("\r\n", start);
        // A last line without CR LF runs to the end of the text; start then lands beyond the size
        // and the loop stops.
        if (end == std::string::npos) end = part.size();
        std::string line = part.substr(start, end - start);
        bool is_data = line.size() == 69 && line.compare(0, 4, " go_") != 0 &&
                       line.compare(0, 6, " stop_") != 0 && line[0] != '/';
        if (is_data && data_line++ % 10 == 5) {
            size_t p = rng() % 67;
            // Writing '#' where '!' already stands guarantees that the character really changes.
            line[p] = static_cast<char>(line[p] == '!' ? '#' : '!');
        }
        out += line + "\r\n";
        start = end + 2;
    }
    return out;
}

struct Fixture {
    std::string root;
    std::string clean_dir;
    std::string garbled_dir;
    int parts = 0;
};

const Fixture &fixture() {
    static Fixture f = [] {
        Fixture fx;
        char pattern[] = "/tmp/kavro-bench-XXXXXX";
        fx.root = mkdtemp(pattern);
        fx.clean_dir = fx.root + "/clean/";
        fx.garbled_dir = fx.root + "/garbled/";
        std::string sender = fx.root + "/sender/";
        for (const std::string &d : {fx.clean_dir, fx.garbled_dir, sender})
            if (mkdir(d.c_str(), 0755) != 0) abort();
        // The fixed seed gives the same file and the same garbled positions in each run, since
        // garble() continues with this generator.
        std::mt19937 rng(42);
        std::string data(FILE_SIZE, '\0');
        for (char &c : data) c = static_cast<char>(rng());
        write_all(sender + "big.bin", data);
        begin_run();
        if (chdir(sender.c_str()) != 0) abort();
        encode_file("big.bin", 31744, nullptr, false, FormatFileChoice());
        for (int p = 1; p <= 255; p++) {
            char name[16];
            // Part numbers are two hex digits, so part 10 is big.p0a and 255, the loop's limit, is
            // big.pff.
            snprintf(name, sizeof name, "big.p%02x", p);
            std::string part = read_all(sender + name);
            if (part.empty()) break;
            fx.parts = p;
            write_all(fx.clean_dir + name, part);
            write_all(fx.garbled_dir + name, garble(part, rng));
        }
        return fx;
    }();
    return f;
}

void decode_in(benchmark::State &state, const std::string &dir) {
    // The directory is an absolute path, so it does not matter where the previous benchmark left
    // the process. The names below are relative to it.
    if (chdir(dir.c_str()) != 0) abort();
    for (auto _ : state) {
        // Deleting the previous iteration's files and resetting the state are kept out of the
        // measured time. On the first pass there may be nothing to delete, and the result of
        // remove is ignored.
        state.PauseTiming();
        remove("big.bin");
        remove("big.kmf");
        remove("big.err");
        begin_run();
        state.ResumeTiming();
        ResultCode r = decode_parts("big");
        if (r != RESULT_OK) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

void BM_DecodeUndamaged(benchmark::State &state) { decode_in(state, fixture().clean_dir); }
void BM_DecodeTenPercentGarbled(benchmark::State &state) { decode_in(state, fixture().garbled_dir); }

BENCHMARK(BM_DecodeUndamaged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTenPercentGarbled)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A name that was not run, for instance because of a filter, reads as 0 here, and the test
        // below then avoids dividing by it.
        double clean = times_["BM_DecodeUndamaged"];
        double garbled = times_["BM_DecodeTenPercentGarbled"];
        if (clean > 0)
            printf("\n10%% garbled lines / undamaged: %.2f\n", garbled / clean);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string cleanup = "rm -rf " + fixture().root;
    if (system(cleanup.c_str()) != 0) return 1;
    return 0;
}
