// Line repair against the clean-line path, measured in one run. The goal:
// repairing one damaged line costs no more than decoding 20 clean ones.
// After the table, the ratios of the figures are printed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/rebuild_line.h"
#include "rebuild_line_reference.h"

namespace {

// Times two repair functions, rebuild_line and reference_rebuild_line, on identical damaged input
// and relates them to the cost of handling an intact line. samples() prepares four sets of lines
// once, from a fixed seed, and the benchmarks cycle through them. Both repair functions go through
// the template run_repair(), so their loops differ only in the function called. RatioReporter
// converts the times to nanoseconds and prints the quotients after the table.
constexpr int LINE_COUNT = 1024;
constexpr int BUFFER = 96;

struct Line {
    // Must hold the text, one character added by damage(), the newline and at least one zero.
    char text[BUFFER];
};

struct Samples {
    std::vector<Line> clean;
    std::vector<Line> damaged;        // one character lost, garbled or added
    std::vector<Line> header_damaged; // start, extended-filename and stop lines
    std::vector<Line> unrepairable;   // the search runs to its end
};

// The newline marks the end of the text, which matters because damaged lines differ in length. The
// bytes after it are zero, so the text is also terminated as a C string. Text longer than 94
// characters would leave no room for both.
Line make_line(const std::string &text) {
    Line l;
    memset(l.text, 0, sizeof l.text);
    memcpy(l.text, text.data(), text.size());
    l.text[text.size()] = '\n';
    return l;
}

// Works on its own copy, so the caller's line stays intact. The result is one character shorter,
// equally long or one longer. Erasing and replacing touch positions 0 to 66, while inserting may
// also use 67, directly behind them; the line must have at least 67 characters.
std::string damage(std::string s, std::mt19937 &rng) {
    // Draws until the character fits. Values run from 1 to 255, so a zero never cuts the text
    // short, and a newline is refused because it would end the line early. For an insertion the
    // argument 0 excludes nothing further.
    auto other = [&](char original) {
        for (;;) {
            char c = static_cast<char>(rng() % 255 + 1);
            if (c != '\n' && c != original) return c;
        }
    };
    switch (rng() % 3) {
    case 0: s.erase(rng() % 67, 1); break;
    case 1: {
        size_t p = rng() % 67;
        s[p] = other(s[p]);
        break;
    }
    default: s.insert(rng() % 68, 1, other(0)); break;
    }
    return s;
}

const Samples &samples() {
    static Samples s = [] {
        init_crc_table();
        init_decode_table();
        init_code_table();
        Samples out;
        std::mt19937 rng(2024);
        for (int i = 0; i < LINE_COUNT; i++) {
            uint8_t block[LINE_DATA_BYTES];
            for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
            char line[LINE_BUFFER_SIZE + 1];
            encode_data_line(block, i % MAX_LINES_PER_PART, line);
            // This copy is needed because the buffer is reused for the header line below.
            std::string text(line, LINE_LENGTH);
            out.clean.push_back(make_line(text));
            out.damaged.push_back(make_line(damage(text, rng)));

            switch (i % 3) {
            case 0: format_start_line(line, i % 255 + 1, 255, "SAMPLE.BIN", i * 1000, 512, 512); break;
            case 1: format_extended_name_line(line, "A long file name of some length.tar.gz"); break;
            default: format_stop_line(line, "SAMPLE", i % 255 + 1, 255, static_cast<uint32_t>(rng())); break;
            }
            out.header_damaged.push_back(make_line(damage(std::string(line, LINE_LENGTH), rng)));

            // Code characters throughout, so the line check characters read
            // as a value the search has to try to reach.
            std::string garbage;
            for (int k = 0; k < LINE_LENGTH; k++) garbage += static_cast<char>(code_table[rng() % 151]);
            out.unrepairable.push_back(make_line(garbage));
        }
        return out;
    }();
    return s;
}

void BM_CleanLine(benchmark::State &state) {
    const std::vector<Line> &lines = samples().clean;
    size_t i = 0;
    uint8_t block[LINE_DATA_BYTES];
    for (auto _ : state) {
        const char *line = lines[i++ % LINE_COUNT].text;
        int data_check = 0;
        int line_number = 0;
        read_data_field(line, data_check, line_number);
        bool ok = compute_data_check(line) == data_check;
        benchmark::DoNotOptimize(ok);
        // Runs whatever the check said, so each iteration carries the full cost of a clean line.
        decode_data_block(line, block);
        benchmark::DoNotOptimize(block);
    }
}

// The repair function is a template argument, so the compiler knows the target of the call and
// need not go through a pointer at run time.
template <int (*Repair)(char *, int)>
void run_repair(benchmark::State &state, const std::vector<Line> &lines, int header_mode) {
    size_t i = 0;
    Line work;
    int repaired = 0;
    for (auto _ : state) {
        // Repair gets a writable buffer, so each iteration starts from a fresh copy and the
        // samples stay damaged. The copy of 96 bytes is included in the time.
        work = lines[i++ % LINE_COUNT];
        repaired += Repair(work.text, header_mode);
        benchmark::DoNotOptimize(work);
    }
    // Averages the return values of Repair over the iterations. It shows whether two functions
    // given the same set reach the same result, not merely how fast they are.
    state.counters["repaired"] =
        benchmark::Counter(repaired, benchmark::Counter::kAvgIterations);
}

void BM_Rebuild_Damaged(benchmark::State &state) { run_repair<rebuild_line>(state, samples().damaged, 0); }
void BM_Rebuild_DamagedHeader(benchmark::State &state) {
    run_repair<rebuild_line>(state, samples().header_damaged, 1);
}
void BM_Rebuild_Unrepairable(benchmark::State &state) {
    run_repair<rebuild_line>(state, samples().unrepairable, 0);
}
void BM_Literal_Damaged(benchmark::State &state) {
    run_repair<reference_rebuild_line>(state, samples().damaged, 0);
}
void BM_Literal_DamagedHeader(benchmark::State &state) {
    run_repair<reference_rebuild_line>(state, samples().header_damaged, 1);
}
void BM_Literal_Unrepairable(benchmark::State &state) {
    run_repair<reference_rebuild_line>(state, samples().unrepairable, 0);
}

BENCHMARK(BM_CleanLine);
BENCHMARK(BM_Rebuild_Damaged);
BENCHMARK(BM_Rebuild_DamagedHeader);
BENCHMARK(BM_Rebuild_Unrepairable);
BENCHMARK(BM_Literal_Damaged);
BENCHMARK(BM_Literal_DamagedHeader);
BENCHMARK(BM_Literal_Unrepairable);

// Console output plus the ratios against the clean-line path.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps single runs that ended without an error and leaves aggregates out. Times arrive in the
    // unit of the benchmark, so they are scaled to nanoseconds before they are compared.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.error_occurred == false)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime() * scale(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto clean = ns_.find("BM_CleanLine");
        // Without the clean-line figure there is nothing to divide by, so a filtered run ends with
        // the plain table.
        if (clean == ns_.end() || clean->second <= 0) return;
        // The goal is only printed, and a miss does not change the exit code. With 50 ns for a
        // clean line, a repair of 800 ns is shown as 16.0.
        printf("\nIn clean lines (goal for a repair: at most 20):\n");
        for (const auto &kv : ns_)
            if (kv.first != clean->first)
                printf("  %-28s %10.1f clean lines\n", kv.first.c_str(), kv.second / clean->second);
        const char *kinds[] = {"Damaged", "DamagedHeader", "Unrepairable"};
        printf("Literal search / fast search:\n");
        for (const char *k : kinds) {
            // The names are put together from a prefix and the kind, so a new pair of benchmarks
            // needs both prefixes and an entry in kinds.
            auto fast = ns_.find(std::string("BM_Rebuild_") + k);
            auto literal = ns_.find(std::string("BM_Literal_") + k);
            if (fast != ns_.end() && literal != ns_.end() && fast->second > 0)
                printf("  %-28s %10.1f x\n", k, literal->second / fast->second);
        }
    }

private:
    // Gives the nanoseconds in one unit, so 2.5 microseconds become 2,500. Nanoseconds take the
    // default branch.
    static double scale(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before samples are built or anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
