// Through the real kavro tool: no damaged transfer and no slip at the
// keyboard gives back a wrong file or destroys one. Each case is a short
// reproduction of a way this could happen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "fileutil/path_split.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

constexpr size_t npos = std::string::npos;

std::string from_hex(const char *hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// 62-byte blocks whose encoded data lines show each fault, at the line
// number they were found with.
struct Repro {
    const char *block;
    int line_number;
};
// Garbling bits 6 and 7 of position 62 leaves the 14-bit data check as it
// was: only the line check sees it.
const Repro POSITION_62_TOP_BIT = {
    "931271F587646C6D9EBE0BEB437CC1B7835B4E9B9D21D95587105E0EDA1F09262F9085A2ADBB988D76EBE81F"
    "204CAC858EAF5E5280E787D6FB104008DA2C",
    7};
// Position 29 xor 0x72 is the same to both checks as position 30 xor 0x58:
// two repairs explain the damage and the bytes cannot be known.
const Repro POSITION_29_TWIN = {
    "63CEEFBDE676904908E4E7BE9B709ED007CC8F71B5E7501B2CCDCB41AF1ED4567D92FE79896A29E9BE81D267"
    "90CE053A00D0846EA469B31B1F02442669D3",
    7};
// Position 33 garbled to 0x7F: a repair at another position also passes
// both checks, but keeps the 0x7F, which is no character of the alphabet.
const Repro OUTSIDE_THE_ALPHABET = {
    "9BD1BA1BB0754902FB0C5675376EF149636A2AFDFDE1DEEF7D4FD95191FDDFA0CF2FA46F40F7BB547E0A6636"
    "537D9494DD41314A905976DA016CD8517AF8",
    454};

class CliIntegrity : public ::testing::Test {
protected:
    ScratchDir dir;
    const long long time_sent = local_time(2021, 6, 1, 12, 0, 0);

    void SetUp() override {
        make_dir("send");
        make_dir("recv");
        // The checks computed here in the test itself need the tables.
        init_crc_table();
        init_decode_table();
        init_code_table();
    }

    CliResult in(const std::string &where, const std::vector<std::string> &args) {
        return run_cli(args, dir.file(where));
    }

    // An original of `lines` random lines with the repro's block at its line.
    std::string original_with(const Repro &r, int lines) {
        std::string content = random_bytes(static_cast<size_t>(lines) * LINE_DATA_BYTES, 77);
        const std::string block = from_hex(r.block);
        EXPECT_EQ(block.size(), 62u);
        content.replace(static_cast<size_t>(r.line_number) * LINE_DATA_BYTES, 62, block);
        return content;
    }

    // Encodes the original in "send" (one part of the given lines per part)
    // and copies the part to "recv".
    void send(const std::string &name, const std::string &content,
              std::vector<std::string> options = {}) {
        write_file("send/" + name, content);
        set_file_mtime("send/" + name, time_sent);
        options.push_back(name);
        const CliResult r = in("send", options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    void deliver(const std::string &file) { write_file("recv/" + file, read_file("send/" + file)); }
};

// The data line of line number n in a single-part file.
size_t data_line_index(int n) { return static_cast<size_t>(n) + 2; }

TEST_F(CliIntegrity, DamageOnlyTheLineCheckSeesIsRepaired) {
    const std::string content = original_with(POSITION_62_TOP_BIT, 20);
    send("Repro.bin", content);
    deliver("repro.kav");
    edit("recv/repro.kav", [](Lines &l) {
        std::string &line = l[data_line_index(POSITION_62_TOP_BIT.line_number)];
        line[62] = static_cast<char>(line[62] ^ 0x80);
        // The fault: the data check alone still passes.
        int carried = 0, number = 0;
        read_data_field(line.c_str(), carried, number);
        EXPECT_EQ(carried, compute_data_check(line.c_str()));
    });
    const CliResult r = in("recv", {"repro"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file("recv/Repro.bin") == content);
    EXPECT_EQ(file_mtime("recv/Repro.bin"), time_sent);
}

TEST_F(CliIntegrity, DamageTwoRepairsExplainLeavesTheLineMissing) {
    const std::string content = original_with(POSITION_29_TWIN, 20);
    send("Repro.bin", content);
    deliver("repro.kav");
    edit("recv/repro.kav", [](Lines &l) {
        std::string &line = l[data_line_index(POSITION_29_TWIN.line_number)];
        line[29] = static_cast<char>(line[29] ^ 0x72);
    });
    CliResult r = in("recv", {"repro"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_FALSE(file_exists("recv/Repro.bin"));
    EXPECT_NE(r.output.find("1 line corrupted, 0 lines rebuilt."), npos) << r.output;
    const Lines report = lines_of("recv/repro.err");
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[2], "01");
    EXPECT_EQ(report[3], "007 FFF");
    // The metafile holds zeros where the line is missing, never the guess.
    EXPECT_EQ(read_file("recv/repro.kmf").substr(7 * 62, 62), std::string(62, '\0'));

    // The correction file brings the line.
    write_file("send/repro.err", read_file("recv/repro.err"));
    r = in("send", {"repro.err"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    deliver("repro.cor");
    r = in("recv", {"repro"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file("recv/Repro.bin") == content);
}

// Another character of the alphabet at position p.
void garble_in_alphabet(std::string &line, size_t p) {
    const int value = decode_table[static_cast<uint8_t>(line[p])];
    line[p] = static_cast<char>(code_table[(value + 1) % 216]);
}

// Lines damaged in two places are refused; where they are many against the
// repaired ones, a wrong repair is no longer unlikely, and the file's
// repaired lines count as missing too: in a part and in a correction file.
TEST_F(CliIntegrity, RepairsOfABadlyDamagedFileAreNotTrusted) {
    const std::string content = random_bytes(40 * LINE_DATA_BYTES, 5);
    const std::string zeros(10 * LINE_DATA_BYTES, '\0');
    send("Many.bin", content);
    auto damage = [](Lines &l, size_t first, int single, int twice) {
        for (int k = 0; k < single + twice; k++) {
            std::string &line = l[first + static_cast<size_t>(k) * 2];
            garble_in_alphabet(line, 5);
            if (k >= single) garble_in_alphabet(line, 40);
        }
    };
    struct Case {
        int twice;
        bool trusted;
        bool trims_trusted;  // removing an added character: a far surer repair
    } cases[] = {{2, true, true}, {4, false, true}, {10, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.twice);
        std::remove("recv/many.kmf");
        deliver("many.kav");
        // Lines 0, 2, .., 18 damaged once; the next ones twice. Lines 1
        // and 3 arrive with a character added.
        edit("recv/many.kav", [&](Lines &l) {
            damage(l, data_line_index(0), 10, c.twice);
            l[data_line_index(1)].insert(17, "A");
            l[data_line_index(3)].insert(60, "z");
        });
        const CliResult r = in("recv", {"many"});
        EXPECT_EQ(r.exit_code, 11) << r.output;
        EXPECT_EQ(r.output.find("too damaged to trust its repaired lines") != npos, !c.trusted) << r.output;
        const std::string meta = read_file("recv/many.kmf");
        ASSERT_GE(meta.size(), content.size());
        for (int k = 0; k < 10; k++) {
            const size_t at = static_cast<size_t>(k) * 2 * LINE_DATA_BYTES;
            EXPECT_EQ(meta.substr(at, 62), c.trusted ? content.substr(at, 62) : zeros.substr(0, 62)) << k;
        }
        // Removing an added character is a repair far surer to withdraw,
        // but lines damaged in several places that came a character long
        // grow with the damage too.
        for (size_t g : {1, 3})
            EXPECT_EQ(meta.substr(g * 62, 62), c.trims_trusted ? content.substr(g * 62, 62) : zeros.substr(0, 62))
                << g;
    }

    // The correction file for the 22 missing lines (0 to 4, the even ones
    // to 38), damaged alike: its repaired lines stay missing, its intact
    // ones (26 to 38) are placed.
    write_file("send/many.err", read_file("recv/many.err"));
    CliResult r = in("send", {"many.err"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    deliver("many.cor");
    std::vector<size_t> data_lines;
    edit("recv/many.cor", [&](Lines &l) {
        for (size_t i = 0; i < l.size(); i++)
            if (l[i].size() == LINE_LENGTH && l[i][0] != ' ') data_lines.push_back(i);
        ASSERT_EQ(data_lines.size(), 22u);
        for (size_t k = 0; k < 15; k++) {
            garble_in_alphabet(l[data_lines[k]], 5);
            if (k >= 5) garble_in_alphabet(l[data_lines[k]], 40);
        }
    });
    r = in("recv", {"many"});
    EXPECT_EQ(r.exit_code, 16) << r.output;  // correction not complete
    // Lines 1 and 3, damaged once here, are put together with the copies
    // their part file left; the other three repaired ones and the ten
    // refused ones are still missing; the seven carried intact are in place.
    EXPECT_NE(r.output.find("too damaged to trust its repaired lines: 3 of them"), npos) << r.output;
    EXPECT_NE(r.output.find("2 lines put together from two damaged copies."), npos) << r.output;
    EXPECT_NE(r.output.find("13 corrupted lines left."), npos) << r.output;
    const std::string meta = read_file("recv/many.kmf");
    for (size_t g : {1, 3, 26, 28, 30, 32, 34, 36, 38})
        EXPECT_EQ(meta.substr(g * 62, 62), content.substr(g * 62, 62)) << g;
}

// Parts that each show few lines damaged twice may together show many:
// the judgement is made over the whole run too.
TEST_F(CliIntegrity, RepairsAreJudgedOverTheWholeRunToo) {
    const std::string content = random_bytes(4 * 138 * LINE_DATA_BYTES, 6);  // four parts
    send("Four.bin", content);
    const char *parts[] = {"four.p01", "four.p02", "four.p03", "four.p04"};
    struct Case {
        int twice;  // lines damaged twice in each part, beside ten damaged once
        bool trusted;
    } cases[] = {{0, true}, {2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.twice);
        std::remove("recv/four.kmf");
        for (const char *part : parts) {
            deliver(part);
            edit(std::string("recv/") + part, [&](Lines &l) {
                for (int k = 0; k < 10 + c.twice; k++) {
                    std::string &line = l[static_cast<size_t>(5 + 3 * k)];
                    garble_in_alphabet(line, 7);
                    if (k >= 10) garble_in_alphabet(line, 50);
                }
            });
        }
        const CliResult r = in("recv", {"four"});
        EXPECT_EQ(r.exit_code, c.trusted ? 0 : 11) << r.output;
        // No part alone looks too damaged.
        EXPECT_EQ(r.output.find("is too damaged"), npos) << r.output;
        EXPECT_EQ(r.output.find("are too damaged to trust their repaired lines: 40 of them") != npos, !c.trusted)
            << r.output;
        if (c.trusted) {
            EXPECT_TRUE(read_file("recv/Four.bin") == content);
        }
    }
}

TEST_F(CliIntegrity, RepairThatKeepsAForeignCharacterIsNotTaken) {
    const std::string content = original_with(OUTSIDE_THE_ALPHABET, 460);
    send("Repro.bin", content, {"-s", "512"});
    deliver("repro.kav");
    edit("recv/repro.kav", [](Lines &l) {
        l[data_line_index(OUTSIDE_THE_ALPHABET.line_number)][33] = 0x7F;
    });
    const CliResult r = in("recv", {"repro"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file("recv/Repro.bin") == content);
}

// An extended-filename line damaged twice that one character's repair
// makes pass both of its checks, with a name that was never sent. The name
// must still give the start line's 8.3 name and be UTF-8, or the file is
// restored under its short name.
TEST_F(CliIntegrity, ANameLineRepairedIntoAnotherNameIsNotTaken) {
    const std::string name = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, Bericht 2026.txt";
    struct Edit {
        int kind;  // 0 garbled into `c`, 1 lost, 2 `c` added before it
        size_t at;
        char c;
    };
    struct Case {
        const char *what;
        Edit first, second;  // the second at its place after the first
    } cases[] = {
        {"repaired into a name that is no UTF-8", {1, 23, 0}, {0, 25, '\xB3'}},
        {"repaired into a name of another 8.3 name", {1, 8, 0}, {2, 33, '\x7F'}},
    };
    const std::string content = random_bytes(200, 5);
    send(name, content);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        deliver("gr____e_.kav");
        edit("recv/gr____e_.kav", [&](Lines &l) {
            for (const Edit &e : {c.first, c.second}) {
                std::string &line = l[1];
                if (e.kind == 0) line[e.at] = e.c;
                else if (e.kind == 1) line.erase(e.at, 1);
                else line.insert(e.at, 1, e.c);
            }
        });
        const CliResult r = in("recv", {"gr____e_"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Extended Filename corrupted. Using filename from header."), npos) << r.output;
        EXPECT_TRUE(read_file("recv/gr____e_.txt") == content);
        // The metafile and a report wait for the name.
        EXPECT_EQ(list_dir(dir.file("recv")), "gr____e_.err gr____e_.kav gr____e_.kmf gr____e_.txt");
        for (const char *f : {"recv/gr____e_.txt", "recv/gr____e_.kmf", "recv/gr____e_.err"})
            std::remove(dir.file(f).c_str());
    }
}

// Commands that once wrote onto or deleted the file they read: each leaves
// that file as it was, says why and fails.
TEST_F(CliIntegrity, NoCommandOverwritesTheFileItReads) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> untouched;  // further files that must stay as they were
    } cases[] = {
        // A received part encoded as if it were an original: its parts
        // would be its own name and its sibling's.
        {{"myfile.p02"}, "myfile.p02", {"myfile.p01"}},
        {{"notes.upl", "-j"}, "notes.upl", {}},
        {{"kavro.fls", "-#"}, "kavro.fls", {}},
        {{"kavro.out", "-q"}, "kavro.out", {}},
        // A format file named like a part of the file it decorates.
        {{"-tb", "style.p01", "style"}, "style.p01", {"style"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir inner;
        write_file(c.input, random_bytes(9000, 3));
        for (const std::string &other : c.untouched) write_file(other, random_bytes(20000, 5));
        const std::string before = list_dir();
        const CliResult r = run_cli(c.args, inner.path());
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("not overwritten. Break."), npos) << r.output;
        EXPECT_EQ(read_file(c.input), random_bytes(9000, 3));
        for (const std::string &other : c.untouched)
            EXPECT_EQ(read_file(other), random_bytes(20000, 5));
        EXPECT_EQ(list_dir(), before);
    }
}

TEST_F(CliIntegrity, InputsThatAreNoRegularFilesEndTheRunAtOnce) {
    // A directory read as a stream would give empty lines forever, a FIFO
    // would block: both are refused like a missing file.
    make_dir("data.p01");
    CliResult r = run_cli({"data"}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    std::remove("data.p01");
    write_file("report.bin", "x");
#ifndef _WIN32
    ASSERT_EQ(mkfifo("report.err", 0600), 0);
    r = run_cli({"report.err"}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.output;
#endif
    make_dir("log.x");
    r = run_cli({"log.x", "-x"}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    // A format file that is a directory is one that cannot be opened.
    make_dir("style.def");
    r = run_cli({"report.bin", "-tb", "style.def"}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("'style.def': Can't open. Break."), npos) << r.output;
    EXPECT_FALSE(file_exists("report.kav"));
    // A part that is a directory in the middle of a series is a missing part.
    write_file("send/big.bin", random_bytes(20000, 4));
    ASSERT_EQ(in("send", {"big.bin"}).exit_code, 0);
    deliver("big.p01");
    deliver("big.p03");
    make_dir("recv/big.p02");
    r = in("recv", {"big"});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    r = in("recv", {"-sysop", "big"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
}

TEST_F(CliIntegrity, AnInterruptedDecodeLeavesNothingALaterRunCannotUse) {
    const std::string content = random_bytes(3000, 6);
    send("Data.bin", content);
    deliver("data.kav");
    // What a decode killed half-way leaves behind.
    write_file("recv/data.kmf.tmp", "half a metafile");
    CliResult r = in("recv", {"data"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file("recv/Data.bin") == content);
    EXPECT_EQ(list_dir("recv"), "Data.bin data.kav");
}

TEST_F(CliIntegrity, OriginalNamedLikeAFileTheKillOptionDeletesIsKept) {
    // report.pdf looks like part 0xdf of "report", data.e01 like a further
    // error report of "data".
    for (const char *name : {"report.pdf", "data.e01"}) {
        SCOPED_TRACE(name);
        ScratchDir inner;
        make_dir("send");
        make_dir("recv");
        const std::string content = random_bytes(20000, 8);
        write_file(std::string("send/") + name, content);
        ASSERT_EQ(run_cli({name}, inner.file("send")).exit_code, 0);
        const std::string base = split_path(name).name;
        for (const char *ext : {".p01", ".p02", ".p03"})
            write_file("recv/" + base + ext, read_file("send/" + base + ext));
        // One line lost: the file is completed by a correction with -KA.
        edit("recv/" + base + ".p02", [](Lines &l) { l.erase(l.begin() + 5); });
        CliResult r = run_cli({base, "-k"}, inner.file("recv"));
        ASSERT_EQ(r.exit_code, 11) << r.output;
        write_file("send/" + base + ".err", read_file("recv/" + base + ".err"));
        ASSERT_EQ(run_cli({base + ".err"}, inner.file("send")).exit_code, 0);
        write_file("recv/" + base + ".cor", read_file("send/" + base + ".cor"));
        r = run_cli({base, "-ka"}, inner.file("recv"));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Correction successful!"), npos) << r.output;
        EXPECT_TRUE(read_file(std::string("recv/") + name) == content);
        EXPECT_EQ(list_dir("recv"), name);

        // A complete decode with -K keeps it too.
        for (const char *ext : {".p01", ".p02", ".p03"})
            write_file("recv/" + base + ext, read_file("send/" + base + ext));
        std::remove((std::string("recv/") + name).c_str());
        r = run_cli({base, "-k"}, inner.file("recv"));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(list_dir("recv"), name);
    }
}

#ifndef _WIN32
TEST_F(CliIntegrity, NamesThatArePlainHereTravelWhole) {
    // On POSIX ":" and "\\" are ordinary characters of a file name: the
    // report names the file as the sender has it, and the sender finds it.
    const std::string name = "notes 10:30.zip";
    const std::string content = random_bytes(20000, 12);
    send(name, content);
    for (const char *part : {"notes_10.p01", "notes_10.p02", "notes_10.p03"}) deliver(part);
    edit("recv/notes_10.p03", [](Lines &l) { l.erase(l.begin() + 3); });
    CliResult r = in("recv", {"notes_10"});
    ASSERT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(read_file("recv/notes_10.err").find("/" + plain_file_name(name) + "/"), npos);
    write_file("send/notes_10.err", read_file("recv/notes_10.err"));
    r = in("send", {"notes_10.err"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    deliver("notes_10.cor");
    r = in("recv", {"notes_10"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file("recv/" + plain_file_name(name)) == content);
}
#endif

TEST_F(CliIntegrity, SenderFindsTheOriginalInAnyLetterCase) {
    // The report carries only the short name: the sender has Five.bin.
    const std::string content = random_bytes(20000, 13);
    send("five.bin", content);
    for (const char *part : {"five.p01", "five.p02", "five.p03"}) deliver(part);
    edit("recv/five.p01", [](Lines &l) { l.erase(l.begin() + 9); });
    ASSERT_EQ(in("recv", {"five"}).exit_code, 11);
    ASSERT_EQ(std::rename("send/five.bin", "send/Five.bin"), 0);
    write_file("send/five.err", read_file("recv/five.err"));
    const CliResult r = in("send", {"five.err"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(file_exists("send/five.cor"));
}

TEST_F(CliIntegrity, EmptySecondArgumentReachesJoinAndExtraction) {
    // Only the encoder takes an empty second argument as none.
    write_file("a.err", "no report");
    CliResult r = run_cli({"a.err", "", "-j"}, dir.path());
    EXPECT_EQ(r.exit_code, 7) << r.output;
    write_file("log.txt", "nothing framed here\n");
    r = run_cli({"log.txt", "", "-x"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("No matching files found....\n"), npos) << r.output;
}

}  // namespace
