// Channel simulation: random files travel as part files through a channel
// that loses files, drops lines, damages characters and changes line ends;
// error reports and correction files go back and forth through the same
// channel until each file is restored or the round trips run out. After
// every receiver step the restored file and the metafile are checked
// against the original, so that any wrong byte ends the run with a failure.
//
// Each file runs in a child process of its own (kavro keeps its run state
// process-wide, and a crash or hang then fails that file, not the run); the
// child calls kavro_run in process and writes its outcome to a file that the
// parent reads.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder/index_info.h"
#include "kavro.h"

namespace {

// ---------------------------------------------------------------- settings

enum class SizeDistribution { LOG, UNIFORM };
enum class FaultInjection { NONE, RESTORED_FILE, METAFILE };

struct Settings {
    long files = 300;
    long start = 1;  // number of the first file; a file depends on the seed and its number
    uint64_t seed = 1;
    SizeDistribution sizes = SizeDistribution::LOG;
    long min_size = 1;
    long max_size = 2000000;
    double parts_lost = 2.0;   // percent of files sent that are lost whole
    double answers_lost = -1;  // the same for error reports and correction files; below 0: parts_lost
    double lines_lost = 1.0;   // percent of lines dropped
    double chars_damaged = 0.1;  // percent of characters garbled, lost or added
    double lf_only = 5.0;      // percent of files arriving with LF line ends
    double cr_only = 5.0;      // percent of files arriving with CR line ends
    int max_rounds = 5;
    std::vector<std::string> encode_options;
    std::string encode_options_text;
    std::string work_dir;
    bool own_work_dir = false;
    std::string keep_failures;
    bool keep_unrestored = false;
    std::string log_dir;
    int jobs = 1;
    long timeout = 900;  // seconds per file
    bool sender_cut_names = false;
    bool sysop_on_bad_start = false;
    bool explain = false;  // why lines a correction run was sent stay missing
    bool quiet = false;
    FaultInjection inject = FaultInjection::NONE;
};

[[noreturn]] void usage(const char *problem) {
    if (problem) fprintf(stderr, "channel_sim: %s\n\n", problem);
    fprintf(stderr,
            "usage: channel_sim [options]\n"
            "  --files N            number of random files (300)\n"
            "  --seed S             seed of every random choice (1)\n"
            "  --start N            number of the first file (1); --start N --files 1\n"
            "                       repeats file N of a larger run exactly\n"
            "  --sizes log|uniform  size distribution (log)\n"
            "  --min-size B         smallest file (1)\n"
            "  --max-size B         largest file (2000000)\n"
            "  --parts P            percent of sent files lost whole (2)\n"
            "  --answers-lost P     the same for error reports and correction files alone\n"
            "                       (as --parts)\n"
            "  --explain            why the lines correction files carried stay missing\n"
            "  --lines L            percent of lines dropped (1)\n"
            "  --chars C            percent of characters garbled, lost or added (0.1)\n"
            "  --lf-only P          percent of files arriving with LF line ends (5)\n"
            "  --cr-only P          percent of files arriving with CR line ends (5)\n"
            "  --max-rounds R       round trips before giving up (5)\n"
            "  --encode-options T   further options of the encoder, e.g. \"-FEC 5\"\n"
            "  --jobs J             files simulated at once (number of processors)\n"
            "  --timeout S          seconds one file may take (900)\n"
            "  --work-dir DIR       where the sender and receiver directories go\n"
            "  --keep-failures DIR  keep the directories of failed files in DIR\n"
            "  --keep-unrestored    with --keep-failures: also files never restored\n"
            "  --log DIR            per-file outcomes (outcomes.csv) and transcripts\n"
            "  --sender-cut-names   the sender also holds the original under the long\n"
            "                       name as cut to 60 characters by the encoder\n"
            "  --sysop-on-bad-start the receiver also tries -SYSOP after a start line\n"
            "                       it cannot read (results 3 and 5)\n"
            "  --inject-fault file|metafile  damage kavro's output once per file\n"
            "                       before the check (tests the checker itself)\n"
            "  --quiet              no progress lines\n");
    exit(2);
}

double parse_percent(const char *option, const char *text) {
    char *end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= 0.0 && value <= 100.0)) {
        fprintf(stderr, "channel_sim: %s needs a percentage from 0 to 100, not '%s'\n", option,
                text);
        exit(2);
    }
    return value;
}

long long parse_integer(const char *option, const char *text, long long low, long long high) {
    char *end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        fprintf(stderr, "channel_sim: %s needs a whole number from %lld to %lld, not '%s'\n",
                option, low, high, text);
        exit(2);
    }
    return value;
}

std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string absolute_path(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[4096];
    if (!getcwd(here, sizeof here)) {
        perror("channel_sim: getcwd");
        exit(2);
    }
    return std::string(here) + "/" + path;
}

Settings parse_settings(int argc, char **argv) {
    Settings s;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    s.jobs = processors > 0 ? static_cast<int>(std::min(processors, 64L)) : 1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage((option + " needs a value").c_str());
            return argv[++i];
        };
        if (option == "--files") s.files = parse_integer("--files", value(), 1, 1000000);
        else if (option == "--start") s.start = parse_integer("--start", value(), 1, 1000000);
        else if (option == "--seed")
            s.seed = static_cast<uint64_t>(parse_integer("--seed", value(), 0, INT64_MAX));
        else if (option == "--sizes") {
            const std::string v = value();
            if (v == "log") s.sizes = SizeDistribution::LOG;
            else if (v == "uniform") s.sizes = SizeDistribution::UNIFORM;
            else usage("--sizes takes log or uniform");
        } else if (option == "--min-size") s.min_size = parse_integer("--min-size", value(), 1, 8094720);
        else if (option == "--max-size") s.max_size = parse_integer("--max-size", value(), 1, 8094720);
        else if (option == "--parts") s.parts_lost = parse_percent("--parts", value());
        else if (option == "--answers-lost") s.answers_lost = parse_percent("--answers-lost", value());
        else if (option == "--lines") s.lines_lost = parse_percent("--lines", value());
        else if (option == "--chars") s.chars_damaged = parse_percent("--chars", value());
        else if (option == "--lf-only") s.lf_only = parse_percent("--lf-only", value());
        else if (option == "--cr-only") s.cr_only = parse_percent("--cr-only", value());
        else if (option == "--max-rounds") s.max_rounds = parse_integer("--max-rounds", value(), 0, 100);
        else if (option == "--encode-options") {
            s.encode_options_text = value();
            s.encode_options = split_words(s.encode_options_text);
        } else if (option == "--jobs") s.jobs = parse_integer("--jobs", value(), 1, 256);
        else if (option == "--timeout") s.timeout = parse_integer("--timeout", value(), 1, 86400);
        else if (option == "--work-dir") s.work_dir = absolute_path(value());
        else if (option == "--keep-failures") s.keep_failures = absolute_path(value());
        else if (option == "--keep-unrestored") s.keep_unrestored = true;
        else if (option == "--log") s.log_dir = absolute_path(value());
        else if (option == "--sender-cut-names") s.sender_cut_names = true;
        else if (option == "--sysop-on-bad-start") s.sysop_on_bad_start = true;
        else if (option == "--explain") s.explain = true;
        else if (option == "--quiet") s.quiet = true;
        else if (option == "--inject-fault") {
            const std::string v = value();
            if (v == "file") s.inject = FaultInjection::RESTORED_FILE;
            else if (v == "metafile") s.inject = FaultInjection::METAFILE;
            else usage("--inject-fault takes file or metafile");
        } else if (option == "--help" || option == "-h") usage(nullptr);
        else usage(("unknown option " + option).c_str());
    }
    if (s.min_size > s.max_size) usage("--min-size is above --max-size");
    if (s.lf_only + s.cr_only > 100.0) usage("--lf-only and --cr-only add up to more than 100");
    return s;
}

// ------------------------------------------------------------------ random

// splitmix64: small, fast and the same on every platform, so that a seed
// gives the same files and the same damage everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    long between(long low, long high) {  // inclusive
        return low + static_cast<long>(below(static_cast<uint64_t>(high - low) + 1));
    }
    bool percent(double p) { return p > 0.0 && unit() * 100.0 < p; }

private:
    uint64_t state_;
};

// The seed of one stream of one file: the files stay the same when only the
// channel settings change.
uint64_t stream_seed(uint64_t seed, long index, uint64_t stream) {
    Random r(seed * 0x100000001B3ull ^ (static_cast<uint64_t>(index) << 8) ^ stream);
    r.next();
    return r.next();
}

// ------------------------------------------------------------- file system

bool read_file(const std::string &path, std::string &data) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    data.clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool write_file(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    if (fclose(f) != 0) ok = false;
    return ok;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_regular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &name : list_dir(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool make_dirs(const std::string &path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string extension_of(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string stem_of(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool is_hex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// ".?xx": the letter, then two hexadecimal digits (as .p01, .c1f, .e02).
bool numbered_extension(const std::string &ext, char letter) {
    return ext.size() == 4 && (ext[1] == letter || ext[1] == letter - 'a' + 'A') &&
           is_hex(ext[2]) && is_hex(ext[3]);
}

// ------------------------------------------------------------- the files

const char *const EXTENSIONS[] = {
    "zip", "txt", "bin", "jpg", "png", "gz", "7z", "doc", "dat", "mp3", "html", "c", "h",
    "json", "TXT", "Zip", "JPG", "jpeg", "markdown", "tar", "pdf", "xlsx", "log", "ini", "cab",
};
const char *const UTF8_WORDS[] = {
    "Grüße", "naïve", "café", "Ärger", "señor", "Ελληνικά", "Привет", "日本語", "ファイル",
    "Zürich", "Ørsted", "façade", "😀", "Œuvre", "Łódź", "İstanbul", "ß", "中文",
};
const char ASCII_PUNCTUATION[] = "_-.,;'!#$%&()+=@[]{}~^`:\\\"";

// A name the tool takes as an original to encode: not one of the kinds of
// file kavro reads or writes itself (its extension would select another
// mode or collide with the transfer's own files), no wildcard that the
// name completion would expand, no leading '-' (an option) and no spaces or
// dots at either end.
bool name_usable(const std::string &name) {
    if (name.empty() || name.size() > 200) return false;
    if (name[0] == '-' || name[0] == '.' || name[0] == ' ') return false;
    if (name.back() == ' ' || name.back() == '.') return false;
    if (name.find_first_of("/*?") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    const std::string lower = lower_ascii(name);
    if (lower.compare(0, 6, "kavro.") == 0) return false;
    const std::string ext = lower_ascii(extension_of(name));
    if (ext == ".x") return false;
    for (const char *taken : {".cor", ".kav", ".p01", ".kmf", ".err", ".upl", ".def", ".tmp"})
        if (ext.compare(0, 4, taken) == 0) return false;
    for (char letter : {'c', 'e', 'p', 'q'})
        if (ext.size() >= 4 && numbered_extension(ext.substr(0, 4), letter)) return false;
    return true;
}

std::string random_word(Random &r, int style) {
    std::string w;
    if (style == 1 && r.percent(50)) return UTF8_WORDS[r.below(sizeof UTF8_WORDS / sizeof *UTF8_WORDS)];
    const long length = r.between(1, 9);
    for (long i = 0; i < length; ++i) {
        const uint64_t kind = r.below(20);
        char c;
        if (kind < 14) c = static_cast<char>('a' + r.below(26));
        else if (kind < 17) c = static_cast<char>('0' + r.below(10));
        else c = ASCII_PUNCTUATION[r.below(sizeof ASCII_PUNCTUATION - 1)];
        if (style == 2 || (kind < 14 && r.percent(15))) c = static_cast<char>(toupper(c));
        w += c;
    }
    return w;
}

// A random long name: words separated by spaces, some long (above 60
// bytes), some with UTF-8 words, some in upper case, mostly with an
// extension.
std::string random_name(Random &r) {
    for (;;) {
        const int style = r.percent(60) ? 0 : (r.percent(60) ? 1 : 2);
        const size_t target = r.percent(20) ? static_cast<size_t>(r.between(61, 110))
                                            : static_cast<size_t>(r.between(1, 40));
        std::string name;
        while (name.size() < target) {
            if (!name.empty()) name += r.percent(85) ? " " : (r.percent(50) ? "-" : "_");
            name += random_word(r, style);
        }
        if (r.percent(85)) {
            name += ".";
            name += EXTENSIONS[r.below(sizeof EXTENSIONS / sizeof *EXTENSIONS)];
        }
        if (name_usable(name)) return name;
    }
}

long random_size(Random &r, const Settings &s) {
    if (s.sizes == SizeDistribution::UNIFORM) return r.between(s.min_size, s.max_size);
    const double low = std::log(static_cast<double>(s.min_size));
    const double high = std::log(static_cast<double>(s.max_size) + 1.0);
    long size = static_cast<long>(std::exp(low + r.unit() * (high - low)));
    return std::min(std::max(size, s.min_size), s.max_size);
}

// Random bytes, text, or long runs of few byte values (as in images and
// archives with zero padding).
std::string random_content(Random &r, long size) {
    std::string data;
    data.reserve(static_cast<size_t>(size));
    const uint64_t kind = r.below(10);
    if (kind < 5) {
        while (static_cast<long>(data.size()) < size) {
            const uint64_t v = r.next();
            for (int i = 0; i < 8 && static_cast<long>(data.size()) < size; ++i)
                data += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    } else if (kind < 8) {
        while (static_cast<long>(data.size()) < size) {
            data += random_word(r, 0);
            data += r.percent(10) ? "\r\n" : " ";
        }
        data.resize(static_cast<size_t>(size));
    } else {
        while (static_cast<long>(data.size()) < size) {
            const char c = r.percent(50) ? '\0' : static_cast<char>(r.below(256));
            data.append(static_cast<size_t>(r.between(1, 3000)), c);
        }
        data.resize(static_cast<size_t>(size));
    }
    return data;
}

// Even seconds from 1990 to 2030 (the packed file time keeps even seconds).
time_t random_mtime(Random &r) {
    const long first = 631152000L;   // 1990-01-01 00:00:00 UTC
    const long last = 1924991998L;   // 2030-12-31 23:59:58 UTC
    return static_cast<time_t>(r.between(first / 2, last / 2) * 2);
}

bool set_mtime(const std::string &path, time_t t) {
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool mtime_of(const std::string &path, time_t &t) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    t = st.st_mtime;
    return true;
}

// ------------------------------------------------------------------ outcome

using Counters = std::map<std::string, long>;

// What one file went through; written by the child, read by the parent.
struct Outcome {
    long index = 0;
    long size = 0;
    std::string name;
    std::string base;
    long parts = 0;
    long lines_per_part = 0;
    long lines = 0;
    long encode_result = -1;
    long parts_lost_first = 0;
    long missing_after_decode = -1;
    long round_trips = 0;        // round trips made
    long restored_round = -1;    // round trips before the file was restored
    std::string name_kind = "-";  // long, short
    long time_ok = 0;
    long exact = 0;
    long wrong_files = 0;
    long wrong_names = 0;
    long wrong_meta_lines = 0;
    long meta_invalid = 0;
    long unexpected_files = 0;
    long crashed = 0;
    long last_receiver_result = -1;
    long last_sender_result = -1;
    std::string results;   // every run's result, rounds separated by '|'
    std::string rounds;    // what kept each round trip from restoring the file
    std::string problem;   // the first wrong check, for the summary
    Counters counters;     // channel and kavro events
    Counters messages;     // kavro's messages, normalised, by side
};

std::string clean_field(std::string s) {
    for (char &c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

bool write_outcome(const std::string &path, const Outcome &o) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto num = [&](const char *key, long v) { fprintf(f, "N\t%s\t%ld\n", key, v); };
    auto text = [&](const char *key, const std::string &v) {
        fprintf(f, "S\t%s\t%s\n", key, clean_field(v).c_str());
    };
    num("index", o.index);
    num("size", o.size);
    text("name", o.name);
    text("base", o.base);
    num("parts", o.parts);
    num("lines_per_part", o.lines_per_part);
    num("lines", o.lines);
    num("encode_result", o.encode_result);
    num("parts_lost_first", o.parts_lost_first);
    num("missing_after_decode", o.missing_after_decode);
    num("round_trips", o.round_trips);
    num("restored_round", o.restored_round);
    text("name_kind", o.name_kind);
    num("time_ok", o.time_ok);
    num("exact", o.exact);
    num("wrong_files", o.wrong_files);
    num("wrong_names", o.wrong_names);
    num("wrong_meta_lines", o.wrong_meta_lines);
    num("meta_invalid", o.meta_invalid);
    num("unexpected_files", o.unexpected_files);
    num("last_receiver_result", o.last_receiver_result);
    num("last_sender_result", o.last_sender_result);
    text("results", o.results);
    text("rounds", o.rounds);
    text("problem", o.problem);
    for (const auto &c : o.counters) fprintf(f, "C\t%s\t%ld\n", clean_field(c.first).c_str(), c.second);
    for (const auto &m : o.messages) fprintf(f, "M\t%s\t%ld\n", clean_field(m.first).c_str(), m.second);
    fprintf(f, "E\tend\t0\n");
    return fclose(f) == 0;
}

bool read_outcome(const std::string &path, Outcome &o) {
    std::string data;
    if (!read_file(path, data)) return false;
    bool ended = false;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) return false;
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t1 != 1 || t2 == std::string::npos) return false;
        const char kind = line[0];
        const std::string key = line.substr(t1 + 1, t2 - t1 - 1);
        const std::string value = line.substr(t2 + 1);
        auto number = [&]() { return strtol(value.c_str(), nullptr, 10); };
        if (kind == 'C') o.counters[key] += number();
        else if (kind == 'M') o.messages[key] += number();
        else if (kind == 'E') ended = true;
        else if (kind == 'S') {
            if (key == "name") o.name = value;
            else if (key == "base") o.base = value;
            else if (key == "name_kind") o.name_kind = value;
            else if (key == "results") o.results = value;
            else if (key == "rounds") o.rounds = value;
            else if (key == "problem") o.problem = value;
        } else if (kind == 'N') {
            const long v = number();
            if (key == "index") o.index = v;
            else if (key == "size") o.size = v;
            else if (key == "parts") o.parts = v;
            else if (key == "lines_per_part") o.lines_per_part = v;
            else if (key == "lines") o.lines = v;
            else if (key == "encode_result") o.encode_result = v;
            else if (key == "parts_lost_first") o.parts_lost_first = v;
            else if (key == "missing_after_decode") o.missing_after_decode = v;
            else if (key == "round_trips") o.round_trips = v;
            else if (key == "restored_round") o.restored_round = v;
            else if (key == "time_ok") o.time_ok = v;
            else if (key == "exact") o.exact = v;
            else if (key == "wrong_files") o.wrong_files = v;
            else if (key == "wrong_names") o.wrong_names = v;
            else if (key == "wrong_meta_lines") o.wrong_meta_lines = v;
            else if (key == "meta_invalid") o.meta_invalid = v;
            else if (key == "unexpected_files") o.unexpected_files = v;
            else if (key == "last_receiver_result") o.last_receiver_result = v;
            else if (key == "last_sender_result") o.last_sender_result = v;
        }
    }
    return ended;
}

bool fatal(const Outcome &o) {
    return o.wrong_files > 0 || o.wrong_names > 0 || o.wrong_meta_lines > 0 || o.crashed > 0;
}

// ------------------------------------------------------------- the channel

// Sends one file through the channel: lost whole with parts_lost percent;
// otherwise each line dropped with lines_lost percent, each character of a
// line damaged with chars_damaged percent (garbled into any byte but LF, CR
// and NUL, lost, or another such byte added before it, a third each), and
// the line ends of the whole file CR LF, LF only or CR only. Returns false
// when the file was lost.
bool send_through_channel(const Settings &s, Random &r, const std::string &from,
                          const std::string &to, Counters &c, const char *kind,
                          std::vector<int> *fates = nullptr) {
    std::string data;
    if (!read_file(from, data)) {
        c["channel: unreadable input"]++;
        return false;
    }
    c[std::string("sent: ") + kind]++;
    const bool answer = strcmp(kind, "error reports") == 0 || strcmp(kind, "correction files") == 0;
    if (r.percent(answer && s.answers_lost >= 0 ? s.answers_lost : s.parts_lost)) {
        c[std::string("lost whole: ") + kind]++;
        return false;
    }
    const double where = r.unit() * 100.0;
    const char *line_end = "\r\n";
    if (where < s.lf_only) {
        line_end = "\n";
        c["channel: files with LF only"]++;
    } else if (where < s.lf_only + s.cr_only) {
        line_end = "\r";
        c["channel: files with CR only"]++;
    }
    auto random_byte = [&r]() {
        for (;;) {
            const char b = static_cast<char>(r.between(1, 255));
            if (b != '\n' && b != '\r') return b;
        }
    };
    std::string out;
    out.reserve(data.size() + data.size() / 50);
    size_t i = 0;
    while (i < data.size()) {
        size_t end = i;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        size_t next = end;
        if (next < data.size()) next += (data[next] == '\r' && next + 1 < data.size() &&
                                         data[next + 1] == '\n') ? 2 : 1;
        c["channel: lines"]++;
        if (r.percent(s.lines_lost)) {
            c["channel: lines dropped"]++;
            if (fates) fates->push_back(-1);
        } else {
            int damages = 0;
            for (size_t k = i; k < end; ++k) {
                const char b = data[k];
                if (!r.percent(s.chars_damaged)) {
                    out += b;
                    continue;
                }
                damages++;
                switch (r.below(3)) {
                case 0: {
                    char g;
                    do g = random_byte();
                    while (g == b);
                    out += g;
                    c["channel: characters garbled"]++;
                    break;
                }
                case 1:
                    c["channel: characters lost"]++;
                    break;
                default:
                    out += random_byte();
                    out += b;
                    c["channel: characters added"]++;
                    break;
                }
            }
            out += line_end;
            if (fates) fates->push_back(damages);
        }
        i = next;
    }
    if (!write_file(to, out)) {
        c["channel: write failed"]++;
        return false;
    }
    return true;
}

// ------------------------------------------------------------- kavro runs

struct Collected {
    std::string text;
};

void KAVRO_CALL collect_message(void *context, const char *text) {
    static_cast<Collected *>(context)->text += text;
}

// A message line with names, numbers and quoted texts replaced, so that
// equal events count together.
std::string normalize_message(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '\a') continue;
        if (ch == '\'' || ch == '"') {
            const size_t close = line.find(ch, i + 1);
            if (close != std::string::npos) {
                out += ch;
                out += "*";
                out += ch;
                i = close;
                continue;
            }
        }
        if (isdigit(static_cast<unsigned char>(ch))) {
            while (i + 1 < line.size() && isxdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
            out += 'N';
            continue;
        }
        out += ch;
    }
    size_t a = out.find_first_not_of(' ');
    size_t b = out.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

bool boring_message(const std::string &m) {
    if (m.empty()) return true;
    if (m.find_first_not_of("-= ") == std::string::npos) return true;
    for (const char *prefix : {"[KV ", "Decoding...", "Encoding...", "Correcting...",
                               "Creating correction file...", "Recreating error report",
                               "Processing "})
        if (m.compare(0, strlen(prefix), prefix) == 0) return true;
    return false;
}

std::vector<std::string> message_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The lines of a text file; CR LF, LF and CR each end a line.
std::vector<std::string> text_lines(const std::string &data) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < data.size()) {
        size_t end = i;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        lines.push_back(data.substr(i, end - i));
        if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
            ++end;
        i = end + 1;
    }
    return lines;
}

// Every occurrence of what in text replaced by with; letters compared
// without regard to case when fold is set.
std::string replace_all(std::string text, const std::string &what, const std::string &with,
                        bool fold) {
    if (what.empty()) return text;
    const std::string haystack_case = fold ? lower_ascii(text) : text;
    const std::string needle = fold ? lower_ascii(what) : what;
    std::string out;
    size_t i = 0;
    for (;;) {
        const size_t at = haystack_case.find(needle, i);
        if (at == std::string::npos) break;
        out += text.substr(i, at - i);
        out += with;
        i = at + needle.size();
    }
    return out + text.substr(i);
}

// The texts between single quotes in a message line.
std::vector<std::string> quoted_names(const std::string &line) {
    std::vector<std::string> names;
    size_t i = 0;
    while ((i = line.find('\'', i)) != std::string::npos) {
        const size_t close = line.find('\'', i + 1);
        if (close == std::string::npos) break;
        names.push_back(line.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return names;
}

// Every number before a word in a message line ("12 lines corrupted").
long number_before(const std::string &line, const char *word) {
    const size_t at = line.find(word);
    if (at == std::string::npos || at < 2) return -1;
    size_t end = at;
    while (end > 0 && line[end - 1] == ' ') --end;
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    if (start == end || end - start > 9) return -1;
    return strtol(line.substr(start, end - start).c_str(), nullptr, 10);
}

// ------------------------------------------------------------ one transfer

class Transfer {
public:
    Transfer(const Settings &s, long index, const std::string &dir)
        : s_(s), dir_(dir), send_(dir + "/send"), recv_(dir + "/recv"),
          file_random_(stream_seed(s.seed, index, 0)),
          channel_random_(stream_seed(s.seed, index, 1)), info_(new IndexInfo()) {
        o_.index = index;
    }

    Outcome run();

private:
    int kavro(const std::string &dir, const std::vector<std::string> &words, const char *side);
    void check(const char *step);
    void check_metafile(const char *step);
    void inject_fault();
    bool deliver(const std::string &from_dir, const std::string &name, const std::string &to_dir,
                 const char *kind);
    int receiver_decode();
    void classify_start_failure(int result);
    void note_problem(const std::string &text);
    bool restored() const { return restored_; }

    const Settings &s_;
    const std::string dir_, send_, recv_;
    Random file_random_, channel_random_;
    std::unique_ptr<IndexInfo> info_;
    Outcome o_;
    std::string original_;
    time_t mtime_ = 0;
    std::string long_name_sent_;   // as carried by the extended-filename line
    std::string short_name_;       // the 8.3 name of the start line, lower case
    std::vector<std::string> parts_;  // every file the encoder wrote
    std::set<std::string> delivered_;  // names the channel put into recv
    std::string last_messages_;
    std::string decode_messages_;
    std::set<std::string> skipped_names_;  // correction files refused for their stamp  // of the receiver's last decode from the parts
    bool restored_ = false;
    bool injected_ = false;
    long round_ = 0;
    FILE *transcript_ = nullptr;
    time_t provisional_time_ = 0;  // of a file restored without its name or time, metafile kept
    void count_inexact(time_t t, const char *step);
    // --explain: what became of each line the correction files of a round
    // carried (global line: its data line's fate, its line-number line's,
    // its part line's; -1 dropped, else characters damaged; file lost).
    struct LineFate {
        bool file_lost = false;
        int data = 0, number_line = 0, part_line = 0;
        std::string file;  // the correction file that carried it
    };
    std::map<long, LineFate> sent_fates_;
    std::map<long, int> part_fates_;  // each data line's fate in its part file's first delivery (-2: part lost)
    // Each line the last error report that arrived listed: what the channel
    // did to the line of the list that held it, or to its part number's line.
    std::map<long, std::string> report_fates_;
    int explained_runs_ = 0;  // correction runs explained so far
    void note_part_lines(const std::string &path, const std::vector<int> *fates);
    void note_report_lines(const std::string &path, const std::vector<int> &fates);
    void note_sent_lines(const std::string &name, const std::vector<int> *fates);
    void explain_missing();
};

void Transfer::note_problem(const std::string &text) {
    if (o_.problem.empty()) o_.problem = text;
    if (transcript_) fprintf(transcript_, "!!! %s\n", text.c_str());
    fprintf(stderr, "channel_sim: file %ld ('%s'): %s\n", o_.index, o_.name.c_str(), text.c_str());
}

int Transfer::kavro(const std::string &dir, const std::vector<std::string> &words,
                    const char *side) {
    if (chdir(dir.c_str()) != 0) {
        note_problem("cannot enter " + dir);
        return -1;
    }
    std::vector<const char *> argv;
    for (const std::string &w : words) argv.push_back(w.c_str());
    Collected collected;
    const int result = kavro_run(static_cast<int>(argv.size()), argv.data(), collect_message,
                                 &collected);
    last_messages_ = collected.text;
    o_.counters["runs: " + std::string(side)]++;
    o_.counters["result " + std::to_string(result) + ": " + side]++;
    if (transcript_) {
        fprintf(transcript_, "%s$ kavro", side);
        for (const std::string &w : words) fprintf(transcript_, " \"%s\"", w.c_str());
        fprintf(transcript_, "\n%s\n    result %d\n", collected.text.c_str(), result);
    }
    for (const std::string &line : message_lines(collected.text)) {
        // The file's own names stand for themselves in every message.
        std::string general = replace_all(line, o_.name, "<name>", false);
        general = replace_all(general, long_name_sent_, "<name>", false);
        const std::string m = normalize_message(general);
        if (!boring_message(m)) o_.messages[std::string(side) + ": " + m]++;
        long n;
        if ((n = number_before(line, "line rebuilt")) >= 0 ||
            (n = number_before(line, "lines rebuilt")) >= 0)
            o_.counters["kavro: lines rebuilt (repaired) by decoding"] += n;
        const bool sender = strcmp(side, "sender") == 0;
        const std::string kind = sender ? "error reports" : "correction files";
        if (line.find("no CRC found") != std::string::npos)
            o_.counters["kavro: " + kind + " without a stamp line"]++;
        if (line.find("Can't calculate CRC") != std::string::npos)
            o_.counters["kavro: " + kind + " without the stamped region's ends"]++;
        if (line.find("is corrupted") != std::string::npos) {
            for (const std::string &name : quoted_names(line)) {
                const std::string ext = lower_ascii(extension_of(name));
                if (ext == ".cor" || numbered_extension(ext, 'c')) {
                    o_.counters["kavro: correction files skipped for a wrong stamp"]++;
                    skipped_names_.insert(lower_ascii(name));
                }
                else if (ext == ".err")
                    o_.counters["kavro: error reports with a wrong stamp"]++;
            }
        }
    }
    if (!o_.results.empty() && o_.results.back() != '|') o_.results += ' ';
    o_.results += std::string(side) + "=" + std::to_string(result);
    if (chdir(dir_.c_str()) != 0) note_problem("cannot enter " + dir_);
    return result;
}

bool Transfer::deliver(const std::string &from_dir, const std::string &name,
                       const std::string &to_dir, const char *kind) {
    const bool correction = s_.explain && strcmp(kind, "correction files") == 0;
    const bool part = s_.explain && strcmp(kind, "parts") == 0;
    const bool report = s_.explain && strcmp(kind, "error reports") == 0;
    std::vector<int> fates;
    const bool arrived = send_through_channel(s_, channel_random_, from_dir + "/" + name,
                                              to_dir + "/" + name, o_.counters, kind,
                                              correction || part || report ? &fates : nullptr);
    if (report && arrived) note_report_lines(from_dir + "/" + name, fates);
    if (correction) note_sent_lines(from_dir + "/" + name, arrived ? &fates : nullptr);
    if (s_.explain && strcmp(kind, "parts") == 0) note_part_lines(from_dir + "/" + name, arrived ? &fates : nullptr);
    if (transcript_)
        fprintf(transcript_, "channel: %s '%s' %s\n", kind, name.c_str(), arrived ? "arrived" : "LOST");
    if (arrived && to_dir == recv_) delivered_.insert(name);
    return arrived;
}

// The records of a correction file as sent: part lines " Pxx:", line-number
// lines " Lxxx:" and the data line after each; fates (null: the file was
// lost) says what the channel did to each line of it.
void Transfer::note_sent_lines(const std::string &path, const std::vector<int> *fates) {
    std::string data;
    if (!read_file(path, data)) return;
    long part = -1, number = -1;
    int part_fate = 0, number_fate = 0;
    size_t index = 0, at = 0;
    while (at < data.size()) {
        size_t end = data.find("\r\n", at);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(at, end - at);
        const int fate = fates && index < fates->size() ? (*fates)[index] : 0;
        if (line.size() == 5 && line.compare(0, 2, " P") == 0 && line[4] == ':') {
            part = strtol(line.substr(2, 2).c_str(), nullptr, 16);
            part_fate = fate;
            number = -1;
        } else if (line.size() == 6 && line.compare(0, 2, " L") == 0 && line[5] == ':') {
            number = strtol(line.substr(2, 3).c_str(), nullptr, 16);
            number_fate = fate;
        } else if (line.size() == 69 && line[0] != ' ' && part >= 1 && number >= 0) {
            const long g = (part - 1) * o_.lines_per_part + number;
            LineFate f;
            f.file_lost = fates == nullptr;
            f.data = fate;
            f.number_line = number_fate;
            f.part_line = part_fate;
            f.file = path.substr(path.rfind('/') + 1);
            sent_fates_[g] = f;
            number = -1;
        }
        index++;
        at = end + 2;
    }
}

// The lines an error report as sent lists (its part number lines of two
// digits, then lines of three-digit numbers up to the bracketed time), each
// with what the channel did to the line that held it: "dropped" or
// "damaged", of the list's line or of its part number's line, or "intact".
void Transfer::note_report_lines(const std::string &path, const std::vector<int> &fates) {
    report_fates_.clear();
    std::string data;
    if (!read_file(path, data)) return;
    bool in_list = false;
    long part = -1;
    int part_fate = 0;
    size_t index = 0, at = 0;
    while (at < data.size()) {
        size_t end = data.find("\r\n", at);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(at, end - at);
        const int fate = index < fates.size() ? fates[index] : 0;
        if (line.compare(0, 6, "KAVRO ") == 0) {
            in_list = true;
        } else if (in_list && !line.empty() && line[0] == '[') {
            in_list = false;
        } else if (in_list && line.size() == 2) {
            part = strtol(line.c_str(), nullptr, 16);
            part_fate = fate;
        } else if (in_list && part >= 1) {
            for (size_t k = 0; k + 3 <= line.size(); k += 4) {
                const long n = strtol(line.substr(k, 3).c_str(), nullptr, 16);
                if (n == 0xFFF) continue;
                const char *how = part_fate != 0 ? (part_fate < 0 ? "its part number's line dropped" : "its part number's line damaged")
                                  : fate < 0     ? "its report line dropped"
                                  : fate > 0     ? "its report line damaged"
                                                 : "its report line intact";
                report_fates_[(part - 1) * o_.lines_per_part + n] = how;
            }
        }
        index++;
        at = end + 2;
    }
}

// The data lines of a part file as the encoder wrote it: after the start
// line (and part 1's extended-filename line), up to the stop line.
void Transfer::note_part_lines(const std::string &path, const std::vector<int> *fates) {
    std::string data;
    if (!read_file(path, data)) return;
    long part = -1, next = 0;
    bool after_start = false;
    size_t index = 0, at = 0;
    while (at < data.size()) {
        size_t end = data.find("\r\n", at);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(at, end - at);
        const int fate = fates ? (index < fates->size() ? (*fates)[index] : 0) : -2;
        if (line.compare(0, 7, " go_KV.") == 0) {
            part = strtol(line.substr(8, 3).c_str(), nullptr, 10);
            after_start = true;
        } else if (line.compare(0, 8, " stop_KV") == 0) {
            part = -1;
        } else if (part >= 1 && line.size() == 69) {
            if (!(after_start && part == 1 && line[0] == '/'))
                part_fates_[(part - 1) * o_.lines_per_part + next++] = fate;
            after_start = false;
        }
        index++;
        at = end + 2;
    }
}

// After a correction run: each line still missing, by what became of its
// copy in this round's correction files.
void Transfer::explain_missing() {
    if (!s_.explain) return;
    const std::string meta = recv_ + "/" + lower_ascii(o_.base) + ".kmf";
    FILE *f = fopen(meta.c_str(), "rb");
    const bool read = f && read_index_info(f, *info_) == 0 && info_->length == o_.size;
    if (f) fclose(f);
    if (read) {
        for (long g = 0; g < o_.lines; ++g) {
            if (!line_is_missing(*info_, static_cast<int32_t>(g))) continue;
            const auto it = sent_fates_.find(g);
            std::string why;
            if (it == sent_fates_.end()) {
                const auto r = report_fates_.find(g);
                why = "not carried, " + (r == report_fates_.end() ? std::string("not in the report that arrived") : r->second);
            }
            else if (it->second.file_lost) why = "its correction file lost";
            else if (it->second.data < 0) why = "data line dropped";
            else {
                const LineFate &l = it->second;
                why = l.data == 0 ? "data line intact" : l.data == 1 ? "data line damaged once" : "data line damaged twice or more";
                if (l.part_line != 0) why += ", part line dropped or damaged";
                else if (l.number_line != 0) why += ", line-number line dropped or damaged";
                if (l.data >= 1) {
                    const auto p = part_fates_.find(g);
                    const int pf = p == part_fates_.end() ? -3 : p->second;
                    why += pf == -2 ? "; part file lost" : pf == -1 ? "; in the part file dropped" : pf == 0 ? "; in the part file intact" :
                           pf == 1 ? "; in the part file damaged once" : pf == -3 ? "; part file unknown" : "; in the part file damaged twice or more";
                }
            }
            o_.counters["explain: " + std::string(explained_runs_ == 0 ? "run 1: " : "later runs: ") + why]++;
            if (transcript_ && (why == "data line intact" || why.find("; in the part file damaged once") != std::string::npos))
                fprintf(transcript_, "explain: line %ld (part %ld, line %03lX) %s in '%s' and stays missing\n", g,
                        g / o_.lines_per_part + 1, g % o_.lines_per_part, why.c_str(), it->second.file.c_str());
        }
    }
    sent_fates_.clear();
    explained_runs_++;
}

// Damages kavro's output once (the checker's own test): a byte of the
// restored file, or a byte of the first line the metafile holds.
void Transfer::inject_fault() {
    if (injected_ || s_.inject == FaultInjection::NONE) return;
    const std::string lower = lower_ascii(o_.base);
    if (s_.inject == FaultInjection::METAFILE) {
        const std::string meta = recv_ + "/" + lower + ".kmf";
        FILE *f = fopen(meta.c_str(), "r+b");
        if (!f) return;
        if (read_index_info(f, *info_) == 0 && info_->length == o_.size) {
            for (long g = 0; g < o_.lines; ++g) {
                if (line_is_missing(*info_, static_cast<int32_t>(g))) continue;
                fseek(f, g * 62, SEEK_SET);
                const int b = fgetc(f);
                fseek(f, g * 62, SEEK_SET);
                fputc(b ^ 0x01, f);
                injected_ = true;
                break;
            }
        }
        fclose(f);
        return;
    }
    for (const std::string &name : list_dir(recv_)) {
        if (name != long_name_sent_ && name != short_name_) continue;
        const std::string path = recv_ + "/" + name;
        std::string data;
        if (delivered_.count(name) || !read_file(path, data) || data.empty()) continue;
        data[data.size() / 2] ^= 0x01;
        time_t t = 0;
        mtime_of(path, t);
        write_file(path, data);
        set_mtime(path, t);
        injected_ = true;
    }
}

// Checks the receiver directory after a kavro run there: a restored file
// must be the original, and a metafile must hold the original's bytes in
// every line its index info does not list as missing.
void Transfer::check(const char *step) {
    inject_fault();
    const std::string lower = lower_ascii(o_.base);
    for (const std::string &name : list_dir(recv_)) {
        if (delivered_.count(name)) continue;
        const std::string l = lower_ascii(name);
        if (l == lower + ".kmf" || l == lower + ".kmf.tmp" || l == lower + ".err" || l == lower + ".kcp" ||
            (stem_of(l) == lower && numbered_extension(extension_of(l), 'e')) ||
            l == "kavro.out" || l == "kavro.fls" || l == "kavro.tmp")
            continue;
        const std::string path = recv_ + "/" + name;
        if (!is_regular(path)) {
            o_.unexpected_files++;
            o_.counters["check: unexpected entries (not a regular file)"]++;
            continue;
        }
        std::string data;
        if (!read_file(path, data)) {
            note_problem(std::string(step) + ": cannot read '" + name + "'");
            o_.wrong_files++;
            continue;
        }
        const bool named = name == long_name_sent_ || name == short_name_;
        if (!named) {
            if (data == original_) {
                o_.wrong_names++;
                note_problem(std::string(step) + ": restored under a wrong name '" + name + "'");
            } else {
                o_.unexpected_files++;
                o_.counters["check: unexpected files"]++;
                if (transcript_) fprintf(transcript_, "check: unexpected file '%s'\n", name.c_str());
            }
            continue;
        }
        if (restored_) continue;  // already checked
        if (data != original_) {
            size_t at = 0;
            while (at < data.size() && at < original_.size() && data[at] == original_[at]) ++at;
            o_.wrong_files++;
            note_problem(std::string(step) + ": WRONG BYTES in restored '" + name + "' (" +
                         std::to_string(data.size()) + " bytes, original " +
                         std::to_string(original_.size()) + ", first difference at " +
                         std::to_string(at) + ", line " + std::to_string(at / 62) + ")");
            restored_ = true;
            continue;
        }
        const std::string kind = name == long_name_sent_ ? "long" : "short";
        time_t t = 0;
        const int time_ok = mtime_of(path, t) && t == mtime_ ? 1 : 0;
        if ((kind != "long" || !time_ok) && exists(recv_ + "/" + lower + ".kmf")) {
            // Restored without its name or time, with a metafile kept for
            // them: the round trips go on.
            if (o_.restored_round < 0) o_.restored_round = round_;
            o_.name_kind = kind;
            o_.time_ok = time_ok;
            o_.exact = 0;
            provisional_time_ = t;
            continue;
        }
        restored_ = true;
        o_.restored_round = round_;
        o_.name_kind = kind;
        o_.time_ok = time_ok;
        o_.exact = o_.name_kind == "long" && o_.time_ok ? 1 : 0;
        count_inexact(t, step);
        if (transcript_)
            fprintf(transcript_, "check: restored '%s' after %ld round trips, time %s\n",
                    name.c_str(), round_, o_.time_ok ? "right" : "WRONG");
    }
    check_metafile(step);
}

void Transfer::count_inexact(time_t t, const char *step) {
    if (!o_.time_ok) {
        // A time near now is the restore's own: the original's time never
        // arrived. Any other is a wrong time taken from the received files.
        const bool now = std::llabs(static_cast<long long>(t - time(nullptr))) < 3600;
        o_.counters[now ? "check: restored with the time of the restore"
                        : "check: restored with a wrong time from the files"]++;
        if (!now) note_problem(std::string(step) + ": restored with the wrong time " +
                               std::to_string(static_cast<long long>(t)));
    }
    if (o_.name_kind == "short") o_.counters["check: restored under the short name"]++;
}

void Transfer::check_metafile(const char *step) {
    const std::string meta = recv_ + "/" + lower_ascii(o_.base) + ".kmf";
    if (!exists(meta)) return;
    FILE *f = fopen(meta.c_str(), "rb");
    if (!f) {
        o_.meta_invalid++;
        return;
    }
    const int found = read_index_info(f, *info_);
    if (found != 0) {
        fclose(f);
        o_.meta_invalid++;
        o_.counters["check: metafile without a valid index info block"]++;
        if (transcript_) fprintf(transcript_, "check: metafile without valid index info\n");
        return;
    }
    if (info_->length != o_.size || info_->lines_per_part != o_.lines_per_part) {
        fclose(f);
        o_.wrong_meta_lines += o_.lines;
        note_problem(std::string(step) + ": metafile for length " + std::to_string(info_->length) +
                     " and " + std::to_string(info_->lines_per_part) +
                     " lines per part; the original has " + std::to_string(o_.size) + " and " +
                     std::to_string(o_.lines_per_part));
        return;
    }
    std::string data(static_cast<size_t>(o_.size), '\0');
    const bool read_ok = fseek(f, 0, SEEK_SET) == 0 &&
                         fread(&data[0], 1, data.size(), f) == data.size();
    fclose(f);
    if (!read_ok) {
        o_.meta_invalid++;
        return;
    }
    long wrong = 0, present = 0;
    for (long g = 0; g < o_.lines; ++g) {
        if (line_is_missing(*info_, static_cast<int32_t>(g))) continue;
        present++;
        const size_t at = static_cast<size_t>(g) * 62;
        const size_t n = std::min<size_t>(62, original_.size() - at);
        if (data.compare(at, n, original_, at, n) != 0) {
            if (wrong == 0)
                note_problem(std::string(step) + ": metafile line " + std::to_string(g) +
                             " (part " + std::to_string(g / o_.lines_per_part + 1) + ", line " +
                             std::to_string(g % o_.lines_per_part) +
                             ") is called present with wrong bytes");
            wrong++;
        }
    }
    o_.wrong_meta_lines += wrong;
    if (transcript_)
        fprintf(transcript_, "check: metafile holds %ld of %ld lines, %ld wrong\n", present,
                o_.lines, wrong);
}

// The receiver's decode: the automatic mode on the base name, and again
// with -SYSOP when a part is missing (a part file of the series not found,
// or the first one missing while others are there), and with
// --sysop-on-bad-start also when a start line cannot be read.
// Edit distance of two lines, at most limit + 1 (rows stop counting there).
size_t edit_distance(const std::string &a, const std::string &b, size_t limit) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] != b[j - 1])});
        row.swap(next);
    }
    return std::min(row[b.size()], limit + 1);
}

// When a decode stops at a start line (results 3 and 5), how the start
// line of the part it names arrived: dropped, or damaged where.
void Transfer::classify_start_failure(int result) {
    for (const std::string &line : message_lines(last_messages_)) {
        if (line.find("startline") == std::string::npos &&
            line.find("Header is corrupted") == std::string::npos)
            continue;
        for (const std::string &q : quoted_names(line)) {
            std::string sent, received;
            if (!read_file(send_ + "/" + q, sent) || !read_file(recv_ + "/" + q, received)) continue;
            const std::vector<std::string> s_lines = text_lines(sent);
            const std::vector<std::string> r_lines = text_lines(received);
            if (s_lines.empty()) continue;
            const std::string &start = s_lines[0];
            std::string how = "start line dropped, or more than 4 characters damaged";
            for (size_t i = 0; i < r_lines.size() && i < 3; ++i) {
                const size_t d = edit_distance(start, r_lines[i], 4);
                if (d > 4) continue;
                if (d == 0) {
                    how = "start line intact (another line or part disagrees)";
                } else if (d > 1) {
                    how = "start line: two or more characters damaged";
                } else {
                    size_t p = 0;
                    while (p < start.size() && p < r_lines[i].size() && start[p] == r_lines[i][p]) ++p;
                    const std::string &got = r_lines[i];
                    const char *kind = got.size() == start.size() ? "garbled"
                                       : got.size() < start.size() ? "lost" : "added";
                    const char *where = p < 7     ? "0-6 (' go_KV.')"
                                        : p < 62  ? "7-61 (fields)"
                                        : p < 65  ? "62-64 (marker)"
                                        : p == 65 ? "65 (flag)"
                                        : p == 66 ? "66 (header check)"
                                                  : "67-68 (line check) or after";
                    how = std::string("start line: one character ") + kind + " in " + where;
                }
                break;
            }
            o_.counters["start line failures (" + std::to_string(result) + "): " + how]++;
            if (transcript_) fprintf(transcript_, "check: '%s': %s\n", q.c_str(), how.c_str());
            return;
        }
    }
}

int Transfer::receiver_decode() {
    decode_messages_.clear();
    int r = kavro(recv_, {o_.base}, "receiver");
    check("decode");
    if (r == KAVRO_RESULT_NO_START_LINE || r == KAVRO_RESULT_BAD_HEADER) classify_start_failure(r);
    const std::string meta = recv_ + "/" + lower_ascii(o_.base) + ".kmf";
    if (restored_ || exists(meta)) return r;
    bool any_part = false;
    for (const std::string &p : parts_)
        if (delivered_.count(p)) any_part = true;
    const bool bad_start = r == KAVRO_RESULT_NO_START_LINE || r == KAVRO_RESULT_BAD_HEADER;
    if ((r == KAVRO_RESULT_CANT_OPEN || (s_.sysop_on_bad_start && bad_start)) && any_part) {
        decode_messages_ += last_messages_;
        r = kavro(recv_, {o_.base, "-SYSOP"}, "receiver -SYSOP");
        check("decode -SYSOP");
        if (r == KAVRO_RESULT_NO_START_LINE || r == KAVRO_RESULT_BAD_HEADER)
            classify_start_failure(r);
    }
    decode_messages_ += last_messages_;
    return r;
}

// The start line's 8.3 name and the extended-filename line's long name of
// the part the encoder wrote first, and the part count and lines per part.
bool read_part_one(const std::string &path, std::string &short_name, std::string &long_name,
                   long &parts, long &lines_per_part) {
    std::string data;
    if (!read_file(path, data)) return false;
    std::vector<std::string> lines = text_lines(data);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.compare(0, 7, " go_KV.") != 0 || l.size() < 69) continue;
        std::string name = l.substr(19, 12);
        name.erase(name.find_last_not_of(' ') + 1);
        short_name = lower_ascii(name);
        char *end = nullptr;
        parts = strtol(l.substr(15, 3).c_str(), &end, 10);
        lines_per_part = strtol(l.substr(45, 3).c_str(), &end, 16);
        if (parts < 1 || parts > 255 || lines_per_part < 1 || lines_per_part > 512) return false;
        long_name.clear();
        if (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '/') {
            const size_t close = lines[i + 1].find('/', 1);
            if (close != std::string::npos) long_name = lines[i + 1].substr(1, close - 1);
        }
        return !short_name.empty();
    }
    return false;
}

Outcome Transfer::run() {
    make_dirs(send_);
    make_dirs(recv_);
    transcript_ = fopen((dir_ + "/transcript.txt").c_str(), "wb");

    o_.size = random_size(file_random_, s_);
    o_.name = random_name(file_random_);
    mtime_ = random_mtime(file_random_);
    original_ = random_content(file_random_, o_.size);
    o_.lines = (o_.size + 61) / 62;
    if (transcript_)
        fprintf(transcript_, "file %ld: '%s', %ld bytes, mtime %lld\n", o_.index, o_.name.c_str(),
                o_.size, static_cast<long long>(mtime_));
    const std::string original_path = send_ + "/" + o_.name;
    if (!write_file(original_path, original_) || !set_mtime(original_path, mtime_)) {
        note_problem("cannot write the original");
        return o_;
    }

    // Sender: encode.
    std::vector<std::string> words{o_.name};
    words.insert(words.end(), s_.encode_options.begin(), s_.encode_options.end());
    std::set<std::string> before;
    for (const std::string &n : list_dir(send_)) before.insert(n);
    o_.encode_result = kavro(send_, words, "encoder");
    for (const std::string &n : list_dir(send_))
        if (!before.count(n) && lower_ascii(n).compare(0, 6, "kavro.") != 0) parts_.push_back(n);
    std::string first;
    for (const std::string &p : parts_) {
        const std::string ext = lower_ascii(extension_of(p));
        if (ext == ".kav" || ext == ".p01") first = p;
    }
    if (o_.encode_result != KAVRO_RESULT_OK || first.empty() ||
        !read_part_one(send_ + "/" + first, short_name_, long_name_sent_, o_.parts,
                       o_.lines_per_part)) {
        o_.counters["encode failed"]++;
        if (transcript_) fprintf(transcript_, "encode failed\n");
        return o_;
    }
    if (long_name_sent_.empty()) long_name_sent_ = o_.name;
    o_.base = stem_of(first);
    if (s_.sender_cut_names && long_name_sent_ != o_.name)
        link(original_path.c_str(), (send_ + "/" + long_name_sent_).c_str());

    // The parts travel.
    for (const std::string &p : parts_)
        if (!deliver(send_, p, recv_, "parts")) o_.parts_lost_first++;
    o_.results += "|";
    int receiver_result = receiver_decode();
    o_.last_receiver_result = receiver_result;
    const std::string lower = lower_ascii(o_.base);
    const std::string meta = recv_ + "/" + lower + ".kmf";
    const std::string report = lower + ".err";
    if (exists(meta)) {
        o_.missing_after_decode = info_->missing_count;
    }

    bool report_wasted = false;
    while (!restored_ && o_.wrong_files == 0 && o_.wrong_names == 0 && o_.wrong_meta_lines == 0 &&
           round_ < s_.max_rounds) {
        round_++;
        o_.round_trips = round_;
        o_.results += " |";
        std::string outcome;
        if (transcript_) fprintf(transcript_, "---- round trip %ld\n", round_);
        if (exists(meta)) {
            // A report that did not serve (lost, unusable, or not written by
            // the last run) is made again from the metafile.
            if (report_wasted || !exists(recv_ + "/" + report) ||
                (receiver_result != KAVRO_RESULT_INCOMPLETE &&
                 receiver_result != KAVRO_RESULT_STILL_MISSING)) {
                kavro(recv_, {lower + ".kmf"}, "recreate");
                check("recreate");
            }
            report_wasted = true;
            if (!exists(recv_ + "/" + report)) {
                outcome = "no-report";
            } else if (!deliver(recv_, report, send_, "error reports")) {
                outcome = "report-lost";
            } else {
                // Sender: answer the report; only this answer travels.
                for (const std::string &n : list_dir(send_)) {
                    const std::string l = lower_ascii(n);
                    if (stem_of(l) == lower &&
                        (extension_of(l) == ".cor" || numbered_extension(extension_of(l), 'c')))
                        unlink((send_ + "/" + n).c_str());
                }
                struct stat report_stat;
                const long report_bytes =
                    stat((recv_ + "/" + report).c_str(), &report_stat) == 0 ? report_stat.st_size : 0;
                const int sent = kavro(send_, {report}, "sender");
                const std::string sender_messages = last_messages_;
                o_.last_sender_result = sent;
                const char *fate = sent == KAVRO_RESULT_CORRUPT ? "refused" : "accepted";
                o_.counters[std::string("size: error reports ") + fate]++;
                o_.counters[std::string("size: error reports ") + fate + " (bytes)"] += report_bytes;
                unlink((send_ + "/" + report).c_str());
                if (sent == KAVRO_RESULT_CORRUPT) {
                    outcome = "report-unusable";
                } else if (sent == KAVRO_RESULT_CANT_OPEN) {
                    outcome = "original-not-found";
                } else if (sent != KAVRO_RESULT_OK) {
                    outcome = "sender-" + std::to_string(sent);
                } else {
                    std::vector<std::string> answer;
                    for (const std::string &n : list_dir(send_)) {
                        const std::string l = lower_ascii(n);
                        if (stem_of(l) == lower && (extension_of(l) == ".cor" ||
                                                    numbered_extension(extension_of(l), 'c')))
                            answer.push_back(n);
                    }
                    // A part file the sender's messages name (written again
                    // for a name the receiver lost) travels with them.
                    for (const std::string &line : message_lines(sender_messages))
                        for (const std::string &q : quoted_names(line))
                            for (const std::string &p : parts_)
                                if (lower_ascii(q) == lower_ascii(p) &&
                                    std::find(answer.begin(), answer.end(), p) == answer.end())
                                    answer.push_back(p);
                    // Old answers leave the receiver's directory first.
                    for (const std::string &n : list_dir(recv_)) {
                        const std::string l = lower_ascii(n);
                        if (stem_of(l) == lower && (extension_of(l) == ".cor" ||
                                                    numbered_extension(extension_of(l), 'c'))) {
                            unlink((recv_ + "/" + n).c_str());
                            delivered_.erase(n);
                        }
                    }
                    long arrived = 0;
                    bool first_arrived = false;
                    std::map<std::string, long> arrived_bytes;
                    for (const std::string &n : answer) {
                        struct stat st;
                        const long bytes =
                            stat((send_ + "/" + n).c_str(), &st) == 0 ? st.st_size : 0;
                        if (deliver(send_, n, recv_, "correction files")) {
                            arrived_bytes[lower_ascii(n)] = bytes;
                            arrived++;
                            if (extension_of(lower_ascii(n)) == ".cor") first_arrived = true;
                        }
                    }
                    if (arrived == 0) {
                        outcome = "cor-all-lost";
                    } else {
                        const long skipped_before =
                            o_.counters["kavro: correction files skipped for a wrong stamp"];
                        skipped_names_.clear();
                        receiver_result = kavro(recv_, {o_.base}, "receiver corrections");
                        o_.last_receiver_result = receiver_result;
                        check("correction");
                        explain_missing();
                        for (const auto &a : arrived_bytes) {
                            const char *fate = skipped_names_.count(a.first) ? "skipped" : "read";
                            o_.counters[std::string("size: correction files ") + fate]++;
                            o_.counters[std::string("size: correction files ") + fate +
                                        " (bytes)"] += a.second;
                        }
                        report_wasted = false;
                        const long skipped =
                            o_.counters["kavro: correction files skipped for a wrong stamp"] -
                            skipped_before;
                        if (restored_) outcome = "ok";
                        else {
                            if (!first_arrived) outcome = "cor-first-lost";
                            if (skipped > 0)
                                outcome += std::string(outcome.empty() ? "" : "+") +
                                           "cor-stamp-skipped";
                            if (arrived < static_cast<long>(answer.size()) && first_arrived)
                                outcome += std::string(outcome.empty() ? "" : "+") +
                                           "cor-some-lost";
                            if (receiver_result == KAVRO_RESULT_TIME_DIFFERS)
                                outcome += std::string(outcome.empty() ? "" : "+") + "time-18";
                            if (outcome.empty())
                                outcome = receiver_result == KAVRO_RESULT_STILL_MISSING
                                              ? "still-missing"
                                              : "receiver-" + std::to_string(receiver_result);
                        }
                    }
                }
            }
        } else {
            // Nothing to report from: the receiver asks for every part again.
            // The round trip is named after the result that left no metafile.
            // The parts kavro's messages named are asked for again, or every
            // part when they named none.
            o_.counters["kavro: resend requests (no metafile)"]++;
            const int before = receiver_result;
            std::set<std::string> named;
            for (const std::string &line : message_lines(decode_messages_))
                for (const std::string &q : quoted_names(line))
                    for (const std::string &p : parts_)
                        if (lower_ascii(q) == lower_ascii(p)) named.insert(p);
            if (named.empty()) named.insert(parts_.begin(), parts_.end());
            else o_.counters["kavro: resend requests for named parts only"]++;
            for (const std::string &p : named) deliver(send_, p, recv_, "parts (resent)");
            receiver_result = receiver_decode();
            o_.last_receiver_result = receiver_result;
            report_wasted = false;
            outcome = restored_ ? "ok" : "resend-after-" + std::to_string(before);
        }
        if (outcome.empty()) outcome = "?";
        if (transcript_) fprintf(transcript_, "round trip %ld: %s\n", round_, outcome.c_str());
        o_.rounds += (o_.rounds.empty() ? "" : " ") + outcome;
    }
    if (!restored_ && o_.restored_round >= 0) {
        // Never restored exactly: the last inexact restore counts.
        restored_ = true;
        count_inexact(provisional_time_, "end");
    }
    if (transcript_) fclose(transcript_);
    transcript_ = nullptr;
    return o_;
}

// -------------------------------------------------------------- reporting

std::string csv(const std::string &field) {
    if (field.find_first_of(",\"\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// What a round trip's outcome code means.
std::string describe(const std::string &code) {
    static const std::pair<const char *, const char *> MEANINGS[] = {
        {"ok", "restored"},
        {"report-unusable", "error report damaged on the way, refused by the sender (7)"},
        {"original-not-found", "sender finds no original under the name in the report (2)"},
        {"cor-stamp-skipped", "correction file damaged on the way (read line by line), lines still missing"},
        {"report-lost", "error report lost on the way"},
        {"cor-first-lost", "first correction file (.cor) lost, the others not used"},
        {"cor-all-lost", "every correction file lost on the way"},
        {"cor-some-lost", "some correction files lost on the way"},
        {"still-missing", "corrections applied, lines still missing"},
        {"time-18", "correction refused: timestamps differ (18)"},
        {"no-report", "metafile but no error report"},
        {"resend-after-2", "no metafile (parts missing, 2): parts sent again"},
        {"resend-after-3", "no metafile (start line not found, 3): parts sent again"},
        {"resend-after-5", "no metafile (start line unrepairable, 5): parts sent again"},
        {"resend-after-9", "no metafile (taken for bit 8 stripped, 9): parts sent again"},
    };
    for (const auto &m : MEANINGS)
        if (code == m.first) return m.second;
    if (code.compare(0, 13, "resend-after-") == 0)
        return "no metafile (result " + code.substr(13) + "): parts sent again";
    if (code.compare(0, 7, "sender-") == 0) return "sender's run ended with " + code.substr(7);
    if (code.compare(0, 9, "receiver-") == 0)
        return "receiver's correction run ended with " + code.substr(9);
    return code;
}

// The main reason a file was not restored within two round trips.
std::string cause_of(const Outcome &o) {
    if (fatal(o)) return o.crashed ? "crashed or timed out" : "WRONG: " + o.problem;
    if (o.encode_result != 0) return "encode failed (" + std::to_string(o.encode_result) + ")";
    if (o.restored_round >= 0 && o.restored_round <= 2) {
        if (!o.exact) return o.name_kind == "short" ? "restored under the short name"
                                                   : "restored with a wrong time";
        return "";
    }
    // The obstacles of the first two round trips, the most telling first.
    std::vector<std::string> codes = split_words(o.rounds);
    if (codes.size() > 2) codes.resize(2);
    static const char *const ORDER[] = {
        "original-not-found", "time-18",       "report-unusable", "cor-stamp-skipped",
        "report-lost",        "cor-first-lost", "cor-all-lost",    "cor-some-lost",
        "still-missing",      "no-report",      "resend-",         "receiver-",
        "sender-"};
    for (const char *code : ORDER)
        for (const std::string &c : codes)
            if (c.find(code) != std::string::npos) {
                if (code[strlen(code) - 1] != '-') return describe(code);
                const size_t at = c.find(code);
                return describe(c.substr(at, c.find('+', at) - at));
            }
    if (codes.empty()) return "no round trip made";
    return describe(codes[0]);
}

void write_csv(const std::string &path, const std::vector<Outcome> &all) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "channel_sim: cannot write %s\n", path.c_str());
        return;
    }
    fprintf(f, "index,size,parts,lines_per_part,lines,name,base,encode_result,parts_lost_first,"
               "missing_after_decode,round_trips,restored_after,exact,name_kind,time_ok,"
               "wrong_files,wrong_names,wrong_meta_lines,meta_invalid,cor_sent,cor_lost,"
               "cor_stamp_skipped,reports_sent,reports_lost,report_stamp_bad,"
               "last_receiver_result,last_sender_result,results,round_outcomes,cause\n");
    for (const Outcome &o : all) {
        auto c = [&](const char *k) {
            auto it = o.counters.find(k);
            return it == o.counters.end() ? 0L : it->second;
        };
        fprintf(f, "%ld,%ld,%ld,%ld,%ld,%s,%s,%ld,%ld,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld,"
                   "%ld,%ld,%ld,%ld,%ld,%ld,%s,%s,%s\n",
                o.index, o.size, o.parts, o.lines_per_part, o.lines, csv(o.name).c_str(),
                csv(o.base).c_str(), o.encode_result, o.parts_lost_first, o.missing_after_decode,
                o.round_trips, o.restored_round, o.exact, o.name_kind.c_str(), o.time_ok,
                o.wrong_files, o.wrong_names, o.wrong_meta_lines, o.meta_invalid,
                c("sent: correction files"), c("lost whole: correction files"),
                c("kavro: correction files skipped for a wrong stamp"), c("sent: error reports"),
                c("lost whole: error reports"), c("kavro: error reports with a wrong stamp"),
                o.last_receiver_result, o.last_sender_result, csv(o.results).c_str(),
                csv(o.rounds).c_str(), csv(cause_of(o)).c_str());
    }
    fclose(f);
}

long count_of(const Counters &total, const char *key) {
    auto it = total.find(key);
    return it == total.end() ? 0L : it->second;
}

void print_summary(const Settings &s, const std::vector<Outcome> &all, double seconds) {
    const long n = static_cast<long>(all.size());
    Counters total, messages, causes, round_codes;
    long encode_failed = 0, wrong_files = 0, wrong_names = 0, wrong_lines = 0, crashed = 0,
         never = 0, inexact = 0, short_names = 0, wrong_times = 0, meta_invalid = 0,
         unexpected = 0;
    std::vector<long> exact_after(static_cast<size_t>(s.max_rounds) + 1, 0);
    for (const Outcome &o : all) {
        for (const auto &c : o.counters) total[c.first] += c.second;
        for (const auto &m : o.messages) messages[m.first] += m.second;
        if (o.encode_result != 0) encode_failed++;
        wrong_files += o.wrong_files;
        wrong_names += o.wrong_names;
        wrong_lines += o.wrong_meta_lines;
        crashed += o.crashed;
        meta_invalid += o.meta_invalid > 0;
        unexpected += o.unexpected_files > 0;
        if (o.restored_round < 0 || o.wrong_files > 0) never += o.encode_result == 0;
        else if (o.exact) exact_after[static_cast<size_t>(o.restored_round)]++;
        else {
            inexact++;
            if (o.name_kind == "short") short_names++;
            if (!o.time_ok) wrong_times++;
        }
        const std::string cause = cause_of(o);
        if (!cause.empty()) causes[cause]++;
        if (o.restored_round < 0 || o.restored_round > 2) {
            std::vector<std::string> codes = split_words(o.rounds);
            for (size_t i = 0; i < codes.size() && i < 2; ++i) {
                size_t start = 0;
                for (;;) {
                    const size_t plus = codes[i].find('+', start);
                    round_codes[codes[i].substr(start, plus - start)]++;
                    if (plus == std::string::npos) break;
                    start = plus + 1;
                }
            }
        }
    }
    auto t = [&](const char *k) {
        auto it = total.find(k);
        return it == total.end() ? 0L : it->second;
    };
    auto pct = [n](long v) { return n == 0 ? 0.0 : 100.0 * static_cast<double>(v) / static_cast<double>(n); };

    printf("kavro channel simulation\n");
    printf("settings: seed %llu, %ld files%s, sizes %s %ld..%ld bytes, encode options \"%s\"\n",
           static_cast<unsigned long long>(s.seed), s.files,
           s.start == 1 ? "" : (" from number " + std::to_string(s.start)).c_str(),
           s.sizes == SizeDistribution::LOG ? "log-uniform" : "uniform", s.min_size, s.max_size,
           s.encode_options_text.c_str());
    char answers[96] = "";
    if (s.answers_lost >= 0)
        snprintf(answers, sizeof answers, " (error reports and correction files %g %%)", s.answers_lost);
    printf("channel: %g %% of files lost%s, %g %% of lines dropped, %g %% of characters damaged "
           "(garbled/lost/added 1:1:1), line ends LF only %g %%, CR only %g %%; up to %d round "
           "trips%s%s\n",
           s.parts_lost, answers, s.lines_lost, s.chars_damaged, s.lf_only, s.cr_only, s.max_rounds,
           s.sender_cut_names ? "; sender holds the cut long name too" : "",
           s.sysop_on_bad_start ? "; -SYSOP also after results 3 and 5" : "");
    printf("files: %ld (encode failed: %ld)\n", n, encode_failed);
    printf("restored exactly (bytes, name, time) within k round trips, cumulative:\n");
    long cumulative = 0;
    for (size_t k = 0; k < exact_after.size(); ++k) {
        cumulative += exact_after[k];
        printf("  %2zu: %5ld  %5.1f %%\n", k, cumulative, pct(cumulative));
    }
    printf("restored, bytes right, name or time not: %ld (short name %ld, wrong time %ld)\n",
           inexact, short_names, wrong_times);
    const long foreign_times = count_of(total, "check: restored with a wrong time from the files");
    if (wrong_times > 0)
        printf("  wrong times: %ld the time of the restore, %ld another time\n",
               count_of(total, "check: restored with the time of the restore"), foreign_times);
    printf("never restored: %ld  %.1f %%\n", never, pct(never));
    {
        static const long BANDS[] = {1, 10000, 100000, 1000000};
        static const char *const NAMES[] = {"below 10 kB", "10 to 100 kB", "100 kB to 1 MB",
                                            "1 MB and above"};
        printf("restored exactly within 2 round trips by size:");
        for (int b = 0; b < 4; ++b) {
            long in_band = 0, good = 0;
            for (const Outcome &o : all) {
                if (o.size < BANDS[b] || (b < 3 && o.size >= BANDS[b + 1])) continue;
                in_band++;
                if (o.exact && o.restored_round >= 0 && o.restored_round <= 2 && !fatal(o)) good++;
            }
            if (in_band > 0) printf("%s %s %ld of %ld", b ? ";" : "", NAMES[b], good, in_band);
        }
        printf("\n");
    }
    printf("wrong files: %ld%s\n", wrong_files + wrong_names,
           wrong_names ? (" (" + std::to_string(wrong_names) + " under a wrong name)").c_str() : "");
    printf("wrong metafile lines: %ld\n", wrong_lines);
    if (crashed) printf("crashed or timed out: %ld\n", crashed);
    if (meta_invalid) printf("files with a metafile without valid index info: %ld\n", meta_invalid);
    if (unexpected) printf("files with unexpected files in the receiver directory: %ld\n", unexpected);
    printf("time: %.1f s\n", seconds);

    printf("\nchannel: sent %ld parts (%ld lost), %ld resent parts (%ld lost), %ld error reports "
           "(%ld lost), %ld correction files (%ld lost)\n",
           t("sent: parts"), t("lost whole: parts"), t("sent: parts (resent)"),
           t("lost whole: parts (resent)"), t("sent: error reports"),
           t("lost whole: error reports"), t("sent: correction files"),
           t("lost whole: correction files"));
    printf("  %ld lines, %ld dropped; characters garbled %ld, lost %ld, added %ld; files with LF "
           "only %ld, CR only %ld\n",
           t("channel: lines"), t("channel: lines dropped"), t("channel: characters garbled"),
           t("channel: characters lost"), t("channel: characters added"),
           t("channel: files with LF only"), t("channel: files with CR only"));
    printf("kavro: %ld lines repaired by decoding; %ld -SYSOP reruns; %ld reports recreated; %ld "
           "resend requests (%ld for the parts kavro named)\n",
           t("kavro: lines rebuilt (repaired) by decoding"), t("runs: receiver -SYSOP"),
           t("runs: recreate"), t("kavro: resend requests (no metafile)"),
           t("kavro: resend requests for named parts only"));
    printf("  error reports at the sender: %ld arrived, %ld wrong stamp, %ld no stamp line, %ld "
           "stamped region not found; result 7: %ld, original not found (2): %ld\n",
           t("sent: error reports") - t("lost whole: error reports"),
           t("kavro: error reports with a wrong stamp"),
           t("kavro: error reports without a stamp line"),
           t("kavro: error reports without the stamped region's ends"), t("result 7: sender"),
           t("result 2: sender"));
    printf("  correction files at the receiver: %ld arrived, %ld with a wrong stamp (read line by line), %ld "
           "no stamp line, %ld stamped region not found;\n"
           "  receiver results 18 (time differs): %ld, 7: %ld, 5: %ld, 3: %ld\n",
           t("sent: correction files") - t("lost whole: correction files"),
           t("kavro: correction files skipped for a wrong stamp"),
           t("kavro: correction files without a stamp line"),
           t("kavro: correction files without the stamped region's ends"),
           t("result 18: receiver corrections"), t("result 7: receiver corrections"),
           t("result 5: receiver") + t("result 5: receiver -SYSOP"),
           t("result 3: receiver") + t("result 3: receiver -SYSOP"));
    auto mean = [&](const std::string &what) {
        const long count = t(what.c_str());
        return count == 0 ? 0L : t((what + " (bytes)").c_str()) / count;
    };
    printf("  mean size of error reports refused by the sender %ld bytes (%ld), accepted %ld "
           "bytes (%ld); of correction files with a wrong stamp %ld bytes (%ld), intact %ld bytes (%ld)\n",
           mean("size: error reports refused"), t("size: error reports refused"),
           mean("size: error reports accepted"), t("size: error reports accepted"),
           mean("size: correction files skipped"), t("size: correction files skipped"),
           mean("size: correction files read"), t("size: correction files read"));

    bool heading = false;
    for (const auto &c : total) {
        if (c.first.compare(0, 19, "start line failures") != 0) continue;
        if (!heading) printf("  decodes stopped at a start line (result), how that line arrived:\n");
        heading = true;
        printf("    %5ld  %s\n", c.second, c.first.substr(20).c_str());
    }

    printf("\nwhy files were not restored exactly within 2 round trips (main cause, files):\n");
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto &c : causes) sorted.push_back({c.second, c.first});
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto &c : sorted) printf("  %5ld  %s\n", c.first, c.second.c_str());
    printf("what happened in round trips 1 and 2 of those files (round trips):\n");
    sorted.clear();
    for (const auto &c : round_codes) sorted.push_back({c.second, c.first});
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto &c : sorted)
        printf("  %5ld  %-18s %s\n", c.first, c.second.c_str(), describe(c.second).c_str());

    if (s.explain) {
        printf("\nlines still missing after a correction run, by what became of the copy that run's correction files carried:\n");
        long all_missing = 0;
        for (const auto &c : total)
            if (c.first.compare(0, 9, "explain: ") == 0) all_missing += c.second;
        for (const auto &c : total)
            if (c.first.compare(0, 9, "explain: ") == 0)
                printf("  %8ld  %5.1f %%  %s\n", c.second, all_missing ? 100.0 * c.second / all_missing : 0.0,
                       c.first.c_str() + 9);
    }

    printf("\nkavro's messages (count, by the run that gave them):\n");
    sorted.clear();
    for (const auto &m : messages) sorted.push_back({m.second, m.first});
    std::sort(sorted.rbegin(), sorted.rend());
    size_t shown = 0;
    for (const auto &m : sorted) {
        if (++shown > 40) break;
        printf("  %6ld  %s\n", m.first, m.second.c_str());
    }
}

// ------------------------------------------------------------------ main

struct Job {
    long index;
    std::string dir;
    std::chrono::steady_clock::time_point started;
};

std::string file_dir(const Settings &s, long index) {
    char name[32];
    snprintf(name, sizeof name, "/%05ld", index);
    return s.work_dir + name;
}

[[noreturn]] void child(const Settings &s, long index, const std::string &dir) {
    alarm(static_cast<unsigned>(s.timeout));
    Transfer transfer(s, index, dir);
    const Outcome o = transfer.run();
    _exit(write_outcome(dir + "/outcome.txt", o) ? 0 : 3);
}

void keep_or_remove(const Settings &s, const Outcome &o, const std::string &dir) {
    const bool failed = fatal(o);
    const bool unrestored = o.restored_round < 0;
    if (!s.log_dir.empty() && (failed || o.restored_round < 0 || o.restored_round > 2 ||
                               !o.exact)) {
        std::string transcript;
        if (read_file(dir + "/transcript.txt", transcript)) {
            char name[48];
            snprintf(name, sizeof name, "/transcripts/%05ld.txt", o.index);
            write_file(s.log_dir + name, transcript);
        }
    }
    if (!s.keep_failures.empty() && (failed || (s.keep_unrestored && unrestored))) {
        char name[32];
        snprintf(name, sizeof name, "/%05ld", o.index);
        const std::string target = s.keep_failures + name;
        remove_tree(target);
        if (rename(dir.c_str(), target.c_str()) == 0) {
            fprintf(stderr, "channel_sim: file %ld kept in %s\n", o.index, target.c_str());
            return;
        }
        fprintf(stderr, "channel_sim: file %ld kept in %s\n", o.index, dir.c_str());
        return;
    }
    if (failed) {
        fprintf(stderr, "channel_sim: file %ld left in %s\n", o.index, dir.c_str());
        return;
    }
    remove_tree(dir);
}

}  // namespace

int main(int argc, char **argv) {
    Settings s = parse_settings(argc, argv);
    // Packed file times are local times: a zone without daylight saving
    // makes every even second from 1990 to 2030 exact.
    setenv("TZ", "UTC", 1);
    tzset();
    if (s.work_dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavro-channel-sim-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            perror("channel_sim: mkdtemp");
            return 2;
        }
        s.work_dir = buffer.data();
        s.own_work_dir = true;
    } else if (!make_dirs(s.work_dir)) {
        fprintf(stderr, "channel_sim: cannot create %s\n", s.work_dir.c_str());
        return 2;
    }
    if (!s.keep_failures.empty() && !make_dirs(s.keep_failures)) {
        fprintf(stderr, "channel_sim: cannot create %s\n", s.keep_failures.c_str());
        return 2;
    }
    if (!s.log_dir.empty() && !make_dirs(s.log_dir + "/transcripts")) {
        fprintf(stderr, "channel_sim: cannot create %s\n", s.log_dir.c_str());
        return 2;
    }
    fflush(stdout);

    const auto started = std::chrono::steady_clock::now();
    std::vector<Outcome> all(static_cast<size_t>(s.files));
    std::map<pid_t, Job> running;
    long next = s.start, done = 0, failures = 0;
    const long end = s.start + s.files;
    while (done < s.files) {
        while (next < end && static_cast<long>(running.size()) < s.jobs) {
            const std::string dir = file_dir(s, next);
            remove_tree(dir);
            if (!make_dirs(dir)) {
                fprintf(stderr, "channel_sim: cannot create %s\n", dir.c_str());
                return 2;
            }
            const pid_t pid = fork();
            if (pid < 0) {
                perror("channel_sim: fork");
                return 2;
            }
            if (pid == 0) child(s, next, dir);
            running[pid] = Job{next, dir, std::chrono::steady_clock::now()};
            next++;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            perror("channel_sim: waitpid");
            return 2;
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;
        const Job job = it->second;
        running.erase(it);
        Outcome o;
        o.index = job.index;
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!clean || !read_outcome(job.dir + "/outcome.txt", o)) {
            o.crashed = 1;
            o.problem = WIFSIGNALED(status)
                            ? std::string("ended by signal ") + std::to_string(WTERMSIG(status)) +
                                  (WTERMSIG(status) == SIGALRM ? " (timed out)" : "")
                            : "ended without an outcome";
            fprintf(stderr, "channel_sim: file %ld: %s\n", job.index, o.problem.c_str());
        }
        if (fatal(o)) failures++;
        keep_or_remove(s, o, job.dir);
        all[static_cast<size_t>(job.index - s.start)] = o;
        done++;
        if (!s.quiet && isatty(2) && (done % 25 == 0 || done == s.files)) {
            fprintf(stderr, "channel_sim: %ld of %ld files done\r", done, s.files);
            if (done == s.files) fprintf(stderr, "\n");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fflush(stderr);
    print_summary(s, all, seconds);
    if (!s.log_dir.empty()) write_csv(s.log_dir + "/outcomes.csv", all);
    if (s.own_work_dir && failures == 0) remove_tree(s.work_dir);
    if (failures > 0) {
        printf("\nFAILED: %ld file%s with wrong bytes, a wrong name, wrong metafile lines, or a "
               "crash\n",
               failures, failures == 1 ? "" : "s");
        return 1;
    }
    return 0;
}
