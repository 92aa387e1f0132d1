// Recovery files through the real tool: the sender encodes with "-FEC n",
// the receiver gets parts and recovery files with losses and rebuilds
// what it can without a round trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/recovery_lines.h"
#include "decoder/index_info.h"
#include "decoder/line_accept.h"
#include "erasure/recovery_layout.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

const long long ORIGINAL_TIME = 1262349000;  // an even number of seconds
const int LINES_PER_PART_DEFAULT = 138;

class CliFec : public ::testing::Test {
protected:
    ScratchDir top;
    std::string original;
    std::string send, recv;
    int parts = 0;
    int recovery_files = 0;
    int32_t lines_per_part = 0;
    RecoveryLayout layout{};

    void SetUp() override {
        init_crc_table();
        init_decode_table();
        init_code_table();
        use_dirs("");
    }

    // A sender's and a receiver's directory of their own ("send name",
    // "recv name"; "send" and "recv" for an empty name).
    void use_dirs(const std::string &name) {
        const std::string suffix = name.empty() ? "" : " " + name;
        send = top.file("send" + suffix);
        recv = top.file("recv" + suffix);
        make_dir(send);
        make_dir(recv);
    }

    // Encodes `size` random bytes as MyReport.txt with the options and
    // delivers every part and recovery file to the receiver.
    void encode(size_t size, const std::vector<std::string> &options, unsigned seed = 7) {
        original = random_bytes(size, seed);
        write_file(send + "/MyReport.txt", original);
        set_file_mtime(send + "/MyReport.txt", ORIGINAL_TIME);
        std::vector<std::string> args{"MyReport.txt"};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult r = run_cli(args, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        parts = 0;
        recovery_files = 0;
        for (const std::string &name : directory_entries(send)) {
            if (name.size() == 12 && name.compare(0, 10, "myreport.p") == 0) parts++;
            if (name.size() == 12 && name.compare(0, 10, "myreport.q") == 0) recovery_files++;
            if (name.compare(0, 9, "myreport.") == 0 && name != "myreport.txt")
                write_file(recv + "/" + name, read_file(send + "/" + name));
        }
        for (const std::string &line : lines_of(send + "/myreport.p01")) {
            if (line.compare(0, 7, " go_KV.") == 0)
                lines_per_part = static_cast<int32_t>(std::stol(line.substr(45, 3), nullptr, 16));
        }
        const int32_t data_lines = data_line_count(static_cast<int32_t>(size));
        if (recovery_files > 0) {
            ASSERT_TRUE(make_recovery_layout(data_lines, recovery_count(), &layout));
        }
    }

    int32_t recovery_count() const {
        int32_t r = 0;
        for (int f = 1; f <= recovery_files; ++f) {
            const Lines lines = lines_of(q_name(f));
            r += static_cast<int32_t>(std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
                     return l.size() == static_cast<size_t>(LINE_LENGTH);
                 })) - 4;
        }
        return r;
    }

    std::string part_name(int p) const {
        char text[24];
        snprintf(text, sizeof text, "/myreport.p%02x", p);
        return recv + text;
    }
    std::string q_name(int f) const {
        char text[24];
        snprintf(text, sizeof text, "/myreport.q%02x", f);
        return recv + text;
    }

    // Drops data lines of the whole file by global index.
    void drop_data_lines(const std::set<int32_t> &lines) {
        std::vector<std::set<int>> by_part(static_cast<size_t>(parts) + 1);
        for (int32_t g : lines) by_part[static_cast<size_t>(g / lines_per_part + 1)].insert(g % lines_per_part);
        for (int p = 1; p <= parts; ++p)
            if (!by_part[p].empty()) damage_part(part_name(p), by_part[p]);
    }

    // Drops recovery lines by their index j (0..R-1) in sending order,
    // or garbles them beyond repair.
    void damage_recovery_lines(const std::set<int32_t> &drop, const std::set<int32_t> &garble = {}) {
        const int32_t per_file = recovery_lines_per_file(lines_per_part);
        for (int f = 1; f <= recovery_files; ++f) {
            if (!file_exists(q_name(f)) || (drop.empty() && garble.empty())) continue;
            edit(q_name(f), [&](Lines &lines) {
                Lines kept;
                for (size_t i = 0; i < lines.size(); ++i) {
                    const int32_t j = (f - 1) * per_file + static_cast<int32_t>(i) - 2;
                    const bool recovery_line = i >= 2 && i + 2 < lines.size();
                    if (recovery_line && drop.count(j)) continue;
                    if (recovery_line && garble.count(j)) {
                        for (int k : {5, 30, 60}) lines[i][k] = lines[i][k] == '#' ? '$' : '#';
                    }
                    kept.push_back(lines[i]);
                }
                lines = kept;
            });
        }
    }

    CliResult receive(const std::vector<std::string> &args = {"myreport"}) { return run_cli(args, recv); }

    void expect_restored(const CliResult &r) {
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(read_file(recv + "/MyReport.txt") == original);
        EXPECT_EQ(file_mtime(recv + "/MyReport.txt"), ORIGINAL_TIME);
        EXPECT_FALSE(file_exists(recv + "/myreport.kmf"));
        EXPECT_TRUE(contains(r.output, "Whole-file check (CRC-32) passed.")) << r.output;
    }

    // Every line the metafile does not list as missing holds the
    // original's bytes; returns the missing lines.
    std::set<int32_t> expect_metafile_right() {
        std::set<int32_t> missing;
        FILE *f = fopen((recv + "/myreport.kmf").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return missing;
        static IndexInfo info;
        EXPECT_EQ(read_index_info(f, info), 0);
        fclose(f);
        const std::string meta = read_file(recv + "/myreport.kmf");
        const int32_t lines = data_line_count(static_cast<int32_t>(original.size()));
        for (int32_t g = 0; g < lines; ++g) {
            if (line_is_missing(info, g)) {
                missing.insert(g);
                continue;
            }
            const size_t at = static_cast<size_t>(g) * LINE_DATA_BYTES;
            const size_t n = std::min<size_t>(LINE_DATA_BYTES, original.size() - at);
            EXPECT_EQ(meta.substr(at, n), original.substr(at, n)) << "line " << g;
        }
        return missing;
    }
};

// Data lines of group q, as the interleaving puts them.
std::vector<int32_t> lines_of_group(const RecoveryLayout &layout, int32_t q) {
    std::vector<int32_t> lines;
    for (int32_t i = 0; i < group_data_count(layout, q); ++i) lines.push_back(data_line_of(layout, q, i));
    return lines;
}

TEST_F(CliFec, PartsStayAsWithoutFecAndRecoveryLinesAreCheckedDataLines) {
    encode(30000, {});  // four parts of 138 lines, no recovery files
    ASSERT_EQ(recovery_files, 0);
    std::vector<std::string> plain;
    for (int p = 1; p <= parts; ++p) plain.push_back(read_file(part_name(p)));
    const CliResult plain_run = run_cli({"MyReport.txt", "-#"}, send);
    const std::string plain_list = read_file(send + "/kavro.fls");

    const CliResult r = run_cli({"MyReport.txt", "-FEC", "10", "-#"}, send);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (int p = 1; p <= parts; ++p) {
        char name[24];
        snprintf(name, sizeof name, "/myreport.p%02x", p);
        EXPECT_TRUE(read_file(send + name) == plain[static_cast<size_t>(p - 1)]) << p;
    }
    EXPECT_TRUE(contains(r.output, "Recovery lines: 49 for 484 data lines, in 'myreport.q01'."));
    EXPECT_EQ(read_file(send + "/kavro.fls"), plain_list + "1 myreport.q\r\n");
    EXPECT_EQ(plain_list, "4 myreport\r\n");
    // Messages differ only by the recovery line.
    std::string without = r.output;
    const size_t at = without.find("Recovery lines:");
    without.erase(at, without.find('\n', at) + 1 - at);
    EXPECT_EQ(without, plain_run.output);

    const Lines q = lines_of(send + "/myreport.q01");
    ASSERT_EQ(q.size(), 49u + 4u);
    const std::string text = read_file(send + "/myreport.q01");
    EXPECT_EQ(text.compare(text.size() - 2, 2, "\r\n"), 0);
    for (size_t i = 0; i < q.size(); ++i) {
        ASSERT_EQ(q[i].size(), static_cast<size_t>(LINE_LENGTH)) << i;
        char line[LINE_BUFFER_SIZE + 12] = {};
        memcpy(line, q[i].data(), LINE_LENGTH);
        line[LINE_LENGTH] = '\n';
        EXPECT_TRUE(data_line_intact(line)) << i;
        int check = 0, number = 0;
        read_data_field(line, check, number);
        const int expected = i < q.size() - 2 ? static_cast<int>(i) : RECOVERY_COPY_LINE + static_cast<int>(i - (q.size() - 2));
        EXPECT_EQ(number, expected) << i;
    }
    EXPECT_NE(q[0].compare(0, 4, " go_"), 0);
    EXPECT_EQ(q[0].substr(0, 64), q[q.size() - 2].substr(0, 64));  // the descriptor again
    EXPECT_EQ(q[1].substr(0, 64), q[q.size() - 1].substr(0, 64));

    // Read as a part file, a recovery file has no start line.
    write_file(send + "/other.kav", text);
    const CliResult as_part = run_cli({"other.kav"}, send);
    EXPECT_EQ(as_part.exit_code, 3) << as_part.output;
}

TEST_F(CliFec, OptionsRenameSeparateAndRefuseBadPercentages) {
    write_file(send + "/MyReport.txt", random_bytes(5000, 3));
    ASSERT_EQ(run_cli({"MyReport.txt", "-FEC", "100", "-P", "-U", "out"}, send).exit_code, 0);
    EXPECT_TRUE(file_exists(send + "/out.q01"));
    EXPECT_FALSE(file_exists(send + "/myreport.q01"));
    const std::string text = read_file(send + "/out.q01");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 81 + 4);  // R = N = 81 lines
    for (const char *bad : {"0", "101", "x"}) {
        const CliResult r = run_cli({"MyReport.txt", "-FEC", bad}, send);
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_TRUE(contains(r.output, "-FEC takes a percentage from 1 to 100.")) << bad;
    }
}

TEST_F(CliFec, RecoveryFilesAreWholeWithASelectionOfPartsOrAnUploadFile) {
    encode(30000, {"-FEC", "20"});
    const std::string whole = read_file(send + "/myreport.q01");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-R", "2-3"}, std::vector<std::string>{"-J"}}) {
        remove((send + "/myreport.q01").c_str());
        std::vector<std::string> args{"MyReport.txt", "-FEC", "20"};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(run_cli(args, send).exit_code, 0) << options[0];
        EXPECT_TRUE(read_file(send + "/myreport.q01") == whole) << options[0];
    }
}

TEST_F(CliFec, DecorationSurroundsRecoveryFilesAsParts) {
    write_file(send + "/style.def", "@@TOP\nSP ALL @ BOX < me\nSubject: %n of %o\n@@BOTTOM\n/EX %N\n");
    encode(30000, {"-FEC", "20", "-tb", "style.def"});
    const Lines q = lines_of(send + "/myreport.q01");
    ASSERT_GE(q.size(), 5u);
    EXPECT_EQ(q[0], "SP ALL @ BOX < me");
    EXPECT_EQ(q[1], "Subject: myreport.q01 of myreport.txt");
    EXPECT_EQ(q.back(), "/EX myreport.Q01");
    damage_part(part_name(2), {0, 1, 2});
    expect_restored(receive());
}

TEST_F(CliFec, LostLinesAndALostPartAreRebuiltWithoutARoundTrip) {
    encode(30000, {"-FEC", "40"});  // 484 lines, R = 194, one group
    damage_part(part_name(1), {0, 7, 100});
    damage_part(part_name(4), {}, {3});  // garbled beyond repair
    remove(part_name(3).c_str());        // 138 lines
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "myreport.p03': Not found. Its lines count as missing.")) << r.output;
    EXPECT_FALSE(file_exists(recv + "/myreport.err"));
    EXPECT_TRUE(contains(r.output, "142 lines rebuilt from recovery lines.")) << r.output;
}

// A file whose lines and recovery lines together exceed the memory the
// rebuild may hold (7.5 MB with 30 % recovery lines): the decoder writes
// the lines as they come and the rebuild works a block of the file at a
// time.
TEST_F(CliFec, AFileBeyondTheRebuildsMemoryIsRebuiltABlockAtATime) {
    encode(7500000, {"-FEC", "30", "-s", "512"});
    std::set<int32_t> lost;
    for (int32_t g = 17; g < 120967; g += 997) lost.insert(g);
    drop_data_lines(lost);
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, std::to_string(lost.size()) + " lines rebuilt from recovery lines.")) << r.output;
}

TEST_F(CliFec, LostFirstPartCostsNeitherNameNorTime) {
    encode(30000, {"-FEC", "30"});
    remove(part_name(1).c_str());
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "The first part is missing: name and time are taken from the recovery files."));
}

TEST_F(CliFec, APartWithoutItsStartLineServesWhenTheWholeFileChecks) {
    encode(30000, {"-FEC", "40"});  // R = 194
    edit(part_name(2), [](Lines &lines) { lines.erase(lines.begin()); });
    damage_part(part_name(3), {5, 6});
    CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "'myreport.p02': no usable start line. Its lines count only if the whole file checks."))
        << r.output;
    EXPECT_TRUE(contains(r.output, "2 lines rebuilt from recovery lines.")) << r.output;

    // A file of another part under the name: its lines do not check, go
    // again and are rebuilt without it.
    for (const std::string &name : directory_entries(recv)) remove((recv + "/" + name).c_str());
    for (int p = 1; p <= parts; ++p) write_file(part_name(p), read_file(send + part_name(p).substr(recv.size())));
    write_file(q_name(1), read_file(send + q_name(1).substr(recv.size())));
    write_file(part_name(2), read_file(part_name(3)));
    edit(part_name(2), [](Lines &lines) { lines.erase(lines.begin()); });
    r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "138 lines rebuilt from recovery lines.")) << r.output;
}

// A single part whose start line is damaged in several places: no other
// part can say what it must be, but the recovery files describe the file.
TEST_F(CliFec, TheRecoveryFilesSayWhatAStartLineMustBe) {
    encode(3000, {"-FEC", "10"});  // one part: myreport.kav
    const std::string kav = recv + "/myreport.kav";
    ASSERT_TRUE(file_exists(kav));
    edit(kav, [](Lines &lines) {
        for (int k : {2, 20, 40}) lines[0][k] = lines[0][k] == '#' ? '$' : '#';
    });
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_FALSE(contains(r.output, "no usable start line")) << r.output;
    EXPECT_FALSE(contains(r.output, "rebuilt from recovery lines")) << r.output;
}

TEST_F(CliFec, ADamagedExtendedFilenameLineTakesTheNameFromTheRecoveryFiles) {
    encode(30000, {"-FEC", "5"});
    edit(part_name(1), [](Lines &lines) {
        for (int k : {10, 20, 30}) lines[1][k] = lines[1][k] == '#' ? '$' : '#';
    });
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "Extended Filename corrupted. Using filename from the recovery files.")) << r.output;
}

// The long name from the descriptor when one copy of A and the other
// copy of B are all that can be read: B verifies with either copy of A.
TEST_F(CliFec, TheNameComesFromOneCopyOfAAndTheOtherOfB) {
    struct Case {
        const char *name;
        bool first_a, first_b;  // which copies stay readable
    } cases[] = {{"first A, second B", true, false}, {"second A, first B", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(3000, {"-FEC", "10"});  // one part
        edit(recv + "/myreport.kav", [](Lines &lines) {
            for (int k : {10, 20, 30}) lines[1][k] = lines[1][k] == '#' ? '$' : '#';
        });
        edit(q_name(1), [&](Lines &lines) {
            const size_t n = lines.size();
            for (size_t i : {c.first_a ? n - 2 : size_t{0}, c.first_b ? n - 1 : size_t{1}})
                for (int k : {5, 30, 60}) lines[i][k] = lines[i][k] == '#' ? '$' : '#';
        });
        const CliResult r = receive();
        expect_restored(r);
        EXPECT_TRUE(contains(r.output, "Extended Filename corrupted. Using filename from the recovery files."))
            << r.output;
    }
}

// A character of a line garbled, lost or added.
void garble_at(std::string &line, size_t k) { line[k] = line[k] == '#' ? '$' : '#'; }
void lose_at(std::string &line, size_t k) { line.erase(k, 1); }
void add_at(std::string &line, size_t k) { line.insert(k, 1, '#'); }

// Both copies of a descriptor line damaged beyond a single-character
// repair: they are put together, and the descriptor check vouches for it.
TEST_F(CliFec, DescriptorLinesDamagedInBothCopiesArePutTogether) {
    using Damage = std::function<void(Lines &, size_t)>;  // lines, count
    struct Case {
        const char *name;
        Damage damage;
        bool long_name;
    } cases[] = {
        {"B in different places",
         [](Lines &l, size_t n) {
             garble_at(l[1], 10), lose_at(l[1], 40);
             add_at(l[n - 1], 20), garble_at(l[n - 1], 50);
         },
         true},
        {"B side by side",
         [](Lines &l, size_t n) {
             garble_at(l[1], 47), lose_at(l[1], 63);
             add_at(l[n - 1], 37), garble_at(l[n - 1], 62);
         },
         true},
        {"A and B",
         [](Lines &l, size_t n) {
             garble_at(l[0], 5), lose_at(l[0], 30);
             garble_at(l[n - 2], 50), add_at(l[n - 2], 15);
             garble_at(l[1], 10), garble_at(l[1], 40);
             garble_at(l[n - 1], 20), garble_at(l[n - 1], 66);
         },
         true},
        {"B in the same places",
         [](Lines &l, size_t n) {
             for (size_t i : {size_t{1}, n - 1}) garble_at(l[i], 10), garble_at(l[i], 40);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(3000, {"-FEC", "10"});  // one part
        // The name must come from the recovery files.
        edit(recv + "/myreport.kav", [](Lines &lines) {
            for (int k : {10, 20, 30}) garble_at(lines[1], static_cast<size_t>(k));
        });
        edit(q_name(1), [&](Lines &lines) { c.damage(lines, lines.size()); });
        const CliResult r = receive();
        if (c.long_name) {
            expect_restored(r);
            EXPECT_TRUE(contains(r.output, "Extended Filename corrupted. Using filename from the recovery files."))
                << r.output;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(contains(r.output, "Extended Filename corrupted. Using filename from header.")) << r.output;
        }
    }
}

// A file of one line: its start line and both copies of A damaged. The
// merged A describes the part, whose line then checks with the whole file.
TEST_F(CliFec, AOneLineFileWithoutStartLineIsRestoredFromMergedCopiesOfA) {
    encode(40, {"-FEC", "10"});
    edit(recv + "/myreport.kav", [](Lines &lines) {
        for (int k : {2, 20, 40}) garble_at(lines[0], static_cast<size_t>(k));
    });
    edit(q_name(1), [](Lines &lines) {
        const size_t n = lines.size();
        garble_at(lines[0], 10), lose_at(lines[0], 40);
        add_at(lines[n - 2], 20), garble_at(lines[n - 2], 50);
    });
    expect_restored(receive());
}

// A file of one data line: its one recovery line carries the same 64 code
// characters, so when both come damaged beyond repair they are put
// together, and the file's CRC-32 vouches for the result. Damaged in the
// same place in both, there is nothing sure to take: the line stays
// missing and nothing wrong is kept.
TEST_F(CliFec, TheOneLineOfAFileIsPutTogetherFromItsLineAndItsRecoveryLine) {
    struct Case {
        const char *name;
        size_t data_places[2];
        size_t recovery_places[2];
        bool restored;
    };
    for (const Case &c : {Case{"apart", {10, 40}, {20, 55}, true}, Case{"together", {10, 40}, {10, 40}, false}}) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(40, {"-FEC", "25"});
        edit(recv + "/myreport.kav", [&](Lines &lines) {
            for (std::string &l : lines)
                if (l.size() == static_cast<size_t>(LINE_LENGTH) && l[0] != ' ' && l[0] != '/') {
                    garble_at(l, c.data_places[0]), garble_at(l, c.data_places[1]);
                    break;
                }
        });
        edit(q_name(1), [&](Lines &lines) {
            // Lines A and B, then the one recovery line; a garbled character
            // there is changed so that it differs from the data line's.
            for (size_t k : c.recovery_places) lines[2][k] = lines[2][k] == '%' ? '&' : '%';
        });
        const CliResult r = receive();
        if (c.restored) {
            expect_restored(r);
            EXPECT_TRUE(contains(r.output, "1 line put together from two damaged copies.")) << r.output;
        } else {
            EXPECT_EQ(r.exit_code, 11) << r.output;
            EXPECT_EQ(expect_metafile_right(), (std::set<int32_t>{0}));
        }
    }
}

// Merged copies of A with a B of another encoding (another time): the
// descriptor check fails, so the merged A is not taken.
TEST_F(CliFec, AMergedDescriptorLineStandsOnlyWithTheDescriptorCheck) {
    encode(3000, {"-FEC", "10"});
    ScratchDir other;
    write_file(other.file("MyReport.txt"), original);
    set_file_mtime(other.file("MyReport.txt"), ORIGINAL_TIME + 2);
    ASSERT_EQ(run_cli({"MyReport.txt", "-FEC", "10"}, other.path()).exit_code, 0);
    const Lines foreign = lines_of(other.file("myreport.q01"));
    edit(q_name(1), [&](Lines &lines) {
        const size_t n = lines.size();
        ASSERT_EQ(foreign.size(), n);
        lines[1] = foreign[1];
        lines[n - 1] = foreign[n - 1];
        garble_at(lines[0], 10), lose_at(lines[0], 40);
        add_at(lines[n - 2], 20), garble_at(lines[n - 2], 50);
    });
    // The start line damaged in its checks too: only the recovery files'
    // description could say what it must be.
    edit(recv + "/myreport.kav", [](Lines &lines) {
        for (int k : {2, 20, 40, 68}) garble_at(lines[0], static_cast<size_t>(k));
    });
    const CliResult r = receive();
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "myreport.q01': no readable recovery header. Passed over.")) << r.output;
    EXPECT_FALSE(file_exists(recv + "/MyReport.txt"));
}

TEST_F(CliFec, LostAndGarbledRecoveryLinesCountAsLost) {
    encode(30000, {"-FEC", "10"});  // R = 49
    // Damage that one character repairs: the line still counts.
    edit(q_name(1), [](Lines &lines) { lines[10].erase(20, 1); });
    damage_recovery_lines({0, 1, 2, 5, 30}, {4, 48});
    std::set<int32_t> lost;
    for (int32_t g = 0; g < 49 - 7; ++g) lost.insert(g * 11);
    drop_data_lines(lost);
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "Recovery files: 42 of 49 recovery lines read.")) << r.output;
}

TEST_F(CliFec, MoreLossThanCoveredLeavesTheRestInTheReport) {
    encode(30000, {"-FEC", "5"});  // R = 25
    std::set<int32_t> lost;
    for (int32_t g = 100; g < 130; ++g) lost.insert(g);
    drop_data_lines(lost);
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_FALSE(file_exists(recv + "/MyReport.txt"));
    EXPECT_EQ(expect_metafile_right(), lost);
    // The sender answers the report; the correction completes the file.
    write_file(send + "/myreport.err", read_file(recv + "/myreport.err"));
    ASSERT_EQ(run_cli({"myreport.err"}, send).exit_code, 0);
    write_file(recv + "/myreport.cor", read_file(send + "/myreport.cor"));
    const CliResult done = receive();
    expect_restored(done);
}

// A damaged correction file whose header no longer matches the metafile
// (its time garbled out of the hex digits in the time of day) gives only
// the lines a part file's damaged copy vouches for; the lines dropped from
// the part files have none. With recovery files beside, the whole-file
// check vouches instead: the lines are taken where it passes; where they
// are another version's it fails, and where too few come for the file to
// be checked, they are missing again.
TEST_F(CliFec, AnUnmatchedCorrectionFileCountsWhereTheWholeFileChecks) {
    struct Case {
        const char *what;
        bool other_version;  // the correction file answers from another version of the original
        int32_t lost;        // lines 100 .. 100 + lost - 1 dropped from the parts
        bool half_arrive;    // every second record of the correction file lost
    } cases[] = {{"this version", false, 30, false},
                 {"another version", true, 30, false},
                 {"too few to check", false, 60, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(30000, {"-FEC", "5"});  // R = 25
        std::set<int32_t> lost;
        for (int32_t g = 100; g < 100 + c.lost; ++g) lost.insert(g);
        drop_data_lines(lost);
        ASSERT_EQ(receive().exit_code, 11);
        write_file(send + "/myreport.err", read_file(recv + "/myreport.err"));
        if (c.other_version) {
            std::string other = original;
            for (size_t at = 0; at < other.size(); at += 97) other[at] = static_cast<char>(other[at] ^ 0x5A);
            write_file(send + "/MyReport.txt", other);
            set_file_mtime(send + "/MyReport.txt", ORIGINAL_TIME + 4);
        }
        const CliResult sent = run_cli({"myreport.err"}, send);
        ASSERT_EQ(sent.exit_code, 0) << sent.output;
        write_file(recv + "/myreport.cor", read_file(send + "/myreport.cor"));
        edit(recv + "/myreport.cor", [&](Lines &l) {
            Lines kept;
            int record = 0;
            for (size_t i = 0; i < l.size(); ++i) {
                std::string line = l[i];
                if (line.find("KAVRO correction:") != std::string::npos)
                    line[line.size() - 3] = 'x';  // the time's seventh digit
                // A line-number line and its data line make a record.
                if (c.half_arrive && line.compare(0, 2, " L") == 0 && record++ % 2 == 1) {
                    ++i;
                    continue;
                }
                kept.push_back(line);
            }
            l = kept;
        });
        const CliResult r = receive();
        EXPECT_NE(r.output.find("does not match the metafile"), std::string::npos) << r.output;
        if (!c.other_version && !c.half_arrive) {
            expect_restored(r);
            EXPECT_NE(r.output.find("30 lines of unmatched correction files taken"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_FALSE(file_exists(recv + "/MyReport.txt"));
        EXPECT_EQ(expect_metafile_right(), lost);
        if (c.half_arrive) {
            EXPECT_NE(r.output.find("30 lines of unmatched correction files could not be checked"), std::string::npos)
                << r.output;
        }
    }
}

TEST_F(CliFec, RecoveryFilesOfAnotherFileArePassedOver) {
    encode(30000, {"-FEC", "20"}, 7);
    // Recovery files of another original with the same name, length and
    // time: only the lines and the whole-file check tell them apart.
    ScratchDir other;
    write_file(other.file("MyReport.txt"), random_bytes(30000, 99));
    set_file_mtime(other.file("MyReport.txt"), ORIGINAL_TIME);
    auto take_other = [&](const char *percent) {
        ASSERT_EQ(run_cli({"MyReport.txt", "-FEC", percent}, other.path()).exit_code, 0);
        write_file(q_name(1), read_file(other.file("myreport.q01")));
        for (const char *old : {"/myreport.kmf", "/myreport.err"}) remove((recv + old).c_str());
        for (int p = 1; p <= parts; ++p) write_file(part_name(p), read_file(send + part_name(p).substr(recv.size())));
    };

    // Fewer losses than recovery lines: the spare ones disagree.
    take_other("20");
    damage_part(part_name(2), {4});
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_TRUE(contains(r.output, "The recovery lines disagree with the lines received: 1 group not rebuilt.")) << r.output;
    EXPECT_EQ(expect_metafile_right(), std::set<int32_t>{138 + 4});

    // As many losses as recovery lines (5): rebuilt, but the check fails.
    take_other("1");
    const std::set<int32_t> lost{3, 140, 141, 300, 482};  // not the last line: its padding would tell
    drop_data_lines(lost);
    r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_TRUE(contains(r.output, "The whole-file check (CRC-32) of the recovery files fails: 5 lines counted as missing.")) << r.output;
    EXPECT_FALSE(file_exists(recv + "/MyReport.txt"));
    EXPECT_EQ(expect_metafile_right(), lost);

    // Another length: passed over at once, the decode goes on as without it.
    write_file(other.file("MyReport.txt"), random_bytes(20000, 99));
    take_other("20");
    damage_part(part_name(2), {4});
    r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_TRUE(contains(r.output, "The recovery files are of another file than 'myreport.txt'. Passed over.")) << r.output;
    EXPECT_EQ(expect_metafile_right(), std::set<int32_t>{138 + 4});
}

TEST_F(CliFec, UnreadableRecoveryFilesArePassedOver) {
    encode(30000, {"-FEC", "20"});
    write_file(q_name(2), "no recovery lines here\r\n" + std::string(100, '!') + "\r\n");
    // Both descriptor copies garbled: the file cannot be placed.
    edit(q_name(1), [](Lines &lines) {
        for (size_t i : {size_t{0}, size_t{1}, lines.size() - 2, lines.size() - 1})
            for (int k : {3, 33, 63}) lines[i][k] = lines[i][k] == '#' ? '$' : '#';
    });
    damage_part(part_name(2), {4});
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_TRUE(contains(r.output, "myreport.q01': no readable recovery header. Passed over.")) << r.output;
    EXPECT_TRUE(contains(r.output, "myreport.q02': no readable recovery header. Passed over.")) << r.output;
    EXPECT_EQ(expect_metafile_right(), std::set<int32_t>{138 + 4});
}

TEST_F(CliFec, ATruncatedRecoveryFileGivesTheLinesItHolds) {
    encode(30000, {"-FEC", "20"});  // R = 97: descriptor, 97 recovery lines, descriptor
    std::string q = read_file(q_name(1));
    q.resize(q.size() / 2 + 30);  // about 48 recovery lines and a piece of one more
    write_file(q_name(1), q);
    std::set<int32_t> lost;
    for (int32_t g = 0; g < 40; ++g) lost.insert(g * 12);
    drop_data_lines(lost);
    const CliResult r = receive();
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "Recovery files: 48 of 97 recovery lines read.")) << r.output;
}

TEST_F(CliFec, ALateRecoveryFileFillsTheMetafile) {
    encode(30000, {"-FEC", "10"});
    const std::string q = read_file(q_name(1));
    remove(q_name(1).c_str());
    drop_data_lines({3, 200, 201, 483});
    ASSERT_EQ(receive().exit_code, 11);
    write_file(q_name(1), q);
    const CliResult r = receive({"myreport", "-K"});
    expect_restored(r);
    EXPECT_TRUE(contains(r.output, "4 lines rebuilt from recovery lines.")) << r.output;
    EXPECT_FALSE(file_exists(q_name(1)));  // -K: deleted with the parts
    EXPECT_FALSE(file_exists(part_name(1)));
}

TEST_F(CliFec, KillObsoleteDeletesRecoveryFilesOnlyWithARestoredFile) {
    encode(30000, {"-FEC", "5"});
    drop_data_lines({1, 2});
    const CliResult r = receive({"myreport", "-K"});
    expect_restored(r);
    EXPECT_FALSE(file_exists(q_name(1)));
    EXPECT_FALSE(file_exists(part_name(2)));
}

// The losses the format guarantees to rebuild: in every group at most as
// many lost lines (data and recovery together) as the group has recovery
// lines; for runs, sum ceil(L_i / G) + sum ceil(M_j / G) <= floor(R / G).
TEST_F(CliFec, GuaranteedLossPatternsAreRebuilt) {
    struct Case {
        const char *what;
        size_t size;
        const char *percent;
        const char *lines;  // -s
    };
    // 40000 lines with 5 % give two groups; 484 lines one.
    const Case cases[] = {
        {"R scattered losses, one group", 30000, "10", "138"},
        {"runs of data and recovery lines, two groups", 2480000, "5", "512"},
        {"a lost part and a lost recovery file, two groups", 2480000, "5", "512"},
        {"R_q losses in every group, two groups", 2480000, "5", "512"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : directory_entries(recv)) remove((recv + "/" + name).c_str());
        encode(c.size, {"-FEC", c.percent, "-s", c.lines});
        const int32_t R = layout.recovery_count, G = layout.group_count;
        std::set<int32_t> data, rec;
        const std::string what = c.what;
        if (what.find("scattered") != std::string::npos) {
            ASSERT_EQ(G, 1);
            for (int32_t k = 0; k < R; ++k) data.insert(k * 9 + 1);
        } else if (what.find("runs") != std::string::npos) {
            ASSERT_EQ(G, 2);
            // ceil(L/G) + ceil(M/G) = 600 + 400 = floor(R/G) = 1000
            for (int32_t g = 5000; g < 5000 + 1200; ++g) data.insert(g);
            for (int32_t j = 101; j < 101 + 799; ++j) rec.insert(j);
        } else if (what.find("lost part") != std::string::npos) {
            ASSERT_EQ(G, 2);
            remove(part_name(7).c_str());  // 512 lines: 256 a group
            remove(q_name(2).c_str());     // 508 recovery lines: 254 a group
            for (int32_t g = 20000; g < 20000 + 980; ++g) data.insert(g);  // 490 a group
        } else {
            ASSERT_EQ(G, 2);
            for (int32_t q = 0; q < G; ++q) {
                const std::vector<int32_t> group = lines_of_group(layout, q);
                const int32_t rows = group_recovery_count(layout, q);
                for (int32_t k = 0; k < rows - 3; ++k) data.insert(group[static_cast<size_t>(k) * 13]);
                for (int32_t k = 0; k < 3; ++k) rec.insert(recovery_index_of(layout, q, k * 5));
            }
        }
        drop_data_lines(data);
        damage_recovery_lines(rec);
        const CliResult r = receive();
        expect_restored(r);
    }
}

// A repair that gave a wrong line, among more repaired lines than the
// recovery lines could rebuild over: the group's spare rows find it, and
// the file is restored; with two wrong lines in different places of the
// search the group is refused, never rebuilt wrongly.
TEST_F(CliFec, AWrongRepairAmongManyIsFoundByTheSpareRows) {
    struct Case {
        std::set<std::pair<int, int>> wrong;  // (part, line) arriving as a wrong line damaged once
        int exit_code;
    } cases[] = {{{{3, 5}}, 0}, {{{2, 0}, {3, 100}}, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wrong.size());
        send = top.file("send" + std::to_string(c.wrong.size()));
        recv = top.file("recv" + std::to_string(c.wrong.size()));
        make_dir(send);
        make_dir(recv);
        encode(30000, {"-FEC", "10"});  // 484 lines in 4 parts, R = 49, one group
        ASSERT_EQ(layout.group_count, 1);
        // 40 lines of part 2 repaired (as they were sent, unless wrong), 20
        // lost: too many to rebuild from intact lines alone.
        for (int p : {2, 3}) {
            edit(part_name(p), [&](Lines &lines) {
                for (int n = 0; n < LINES_PER_PART_DEFAULT; ++n) {
                    std::string &line = lines[1 + static_cast<size_t>(n)];
                    const bool wrong = c.wrong.count({p, n}) > 0;
                    if (wrong) {
                        uint8_t block[LINE_DATA_BYTES];
                        decode_data_block(line.c_str(), block);
                        block[20] ^= 0x40;
                        char text[LINE_LENGTH + 1] = {};
                        encode_data_line(block, n, text);
                        line = text;
                    }
                    if (wrong || (p == 2 && n < 40)) line[10] = line[10] == '#' ? '$' : '#';
                }
            });
        }
        std::set<int32_t> lost;
        for (int32_t g = 414; g < 434; ++g) lost.insert(g);
        drop_data_lines(lost);
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        if (c.exit_code == 0) expect_restored(r);
        else EXPECT_FALSE(expect_metafile_right().empty());
    }
}

TEST_F(CliFec, OneLossTooManyInAGroupIsRefusedNotGuessed) {
    encode(2480000, {"-FEC", "5", "-s", "512"});
    ASSERT_EQ(layout.group_count, 2);
    // Group 0 loses R_0 + 1 lines, group 1 loses R_1: group 1 is rebuilt, group 0 is not.
    std::set<int32_t> group0, group1;
    const std::vector<int32_t> g0 = lines_of_group(layout, 0), g1 = lines_of_group(layout, 1);
    for (int32_t k = 0; k <= group_recovery_count(layout, 0); ++k) group0.insert(g0[static_cast<size_t>(k) * 7]);
    for (int32_t k = 0; k < group_recovery_count(layout, 1); ++k) group1.insert(g1[static_cast<size_t>(k) * 7]);
    std::set<int32_t> lost = group0;
    lost.insert(group1.begin(), group1.end());
    drop_data_lines(lost);
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_TRUE(contains(r.output, "1000 lines rebuilt from recovery lines.")) << r.output;
    EXPECT_EQ(expect_metafile_right(), group0);
}

}  // namespace
