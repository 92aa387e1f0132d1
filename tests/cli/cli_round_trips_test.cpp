// Through the real kavro tool: damage that once cost a whole round trip, or
// left a file for good, now costs only what it must, and never a wrong byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "fileutil/crc_stamp.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

constexpr size_t npos = std::string::npos;
const long long ORIGINAL_TIME = 1262349000;  // an even number of seconds

std::string garbled(std::string line, size_t at) {
    if (at < line.size()) line.replace(at, 1, line[at] == '#' ? "$" : "#");
    return line;
}

// Line numbers first, first + 1, ..., end - 1.
std::set<int> lines_from(int first, int end) {
    std::set<int> lines;
    for (int l = first; l < end; l++) lines.insert(l);
    return lines;
}

class CliRoundTrips : public ::testing::Test {
protected:
    ScratchDir top;
    std::string original;
    std::string send, recv;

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

    // Four parts, 130 lines of part 2 lost: their answer fills data.cor
    // and goes on in data.c01.
    void answer_two_correction_files() {
        encode(30000);
        damage_part(recv + "/data.p02", lines_from(0, 130));
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        ASSERT_TRUE(file_exists(recv + "/data.c01"));
    }

    // Encodes an original of `size` bytes (138 lines a part) and delivers
    // every part.
    void encode(size_t size, const std::string &name = "Data.bin", const std::vector<std::string> &options = {}) {
        original = random_bytes(size, 21);
        write_file(send + "/" + name, original);
        set_file_mtime(send + "/" + name, ORIGINAL_TIME);
        std::vector<std::string> args = {name};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult r = run_cli(args, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // Every file but the original travels; part names hold no spaces.
        const std::string names = list_dir(send);
        size_t start = 0;
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            if (end == npos) end = names.size();
            const std::string file = names.substr(start, end - start);
            if (name.find(file) == npos) deliver(file);
            start = end + 1;
        }
    }

    void deliver(const std::string &name) {
        write_file(recv + "/" + name, read_file(send + "/" + name));
    }

    CliResult receive(const std::vector<std::string> &args = {"data"}) { return run_cli(args, recv); }

    // The receiver's report goes to the sender, who answers it.
    void answer() {
        write_file(send + "/data.err", read_file(recv + "/data.err"));
        const CliResult r = run_cli({"data.err"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        deliver("data.cor");
        for (int k = 1; k <= 0xff && file_exists(send + "/data.c" + hex2(k)); k++)
            deliver("data.c" + hex2(k));
    }

    static std::string hex2(int k) {
        char text[8];
        snprintf(text, sizeof text, "%02x", k);
        return text;
    }

    // Every line the metafile does not list as missing holds the original's
    // bytes.
    void expect_metafile_right() {
        const std::string meta = read_file(recv + "/data.kmf");
        ASSERT_GE(meta.size(), original.size());
        const Lines report = lines_of(recv + "/data.err");
        std::vector<bool> missing((original.size() + 61) / 62, false);
        int part = 0;
        for (size_t i = 2; i < report.size() && report[i][0] != '['; i++) {
            const std::string &l = report[i];
            if (l.size() == 2) {
                part = std::stoi(l, nullptr, 16);
                continue;
            }
            for (size_t p = 0; p + 3 <= l.size(); p += 4) {
                const int n = std::stoi(l.substr(p, 3), nullptr, 16);
                if (n != 0xFFF) missing[static_cast<size_t>((part - 1) * 138 + n)] = true;
            }
        }
        for (size_t g = 0; g < missing.size(); g++) {
            if (missing[g]) continue;
            const size_t n = std::min<size_t>(62, original.size() - g * 62);
            EXPECT_EQ(meta.substr(g * 62, n), original.substr(g * 62, n)) << "line " << g;
        }
    }

    // The report answered, every data line of the correction file damaged
    // twice on the way (characters 20 and 60; not the one after the
    // line-number line `spared`): the receiver restores the file, `merged`
    // ("1 line", "5 lines") put together from two damaged copies.
    void expect_restored_from_damaged_copies(const std::string &merged, const std::string &spared = "") {
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            for (size_t i = 0; i < l.size(); i++)
                if (l[i].size() == 69 && l[i][0] != ' ' && !(!spared.empty() && i > 0 && l[i - 1] == spared))
                    l[i] = garbled(garbled(l[i], 20), 60);
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(merged + " put together from two damaged copies."), npos) << r.output;
        expect_restored();
    }

    // A file of 30000 bytes whose part 2 lost its line 9, answered by a
    // correction file whose header line damage changes: the receiver ends
    // with result, restored (0) or with the metafile kept as it was.
    void answer_with_damaged_header(const std::function<void(std::string &)> &damage, int result) {
        encode(30000);
        damage_part(recv + "/data.p02", {9});
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            for (std::string &line : l)
                if (line.compare(0, 18, "KAVRO correction: ") == 0) damage(line);
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, result) << r.output;
        if (result == 0) {
            expect_restored();
        } else {
            EXPECT_NE(r.output.find("does not match the metafile"), npos) << r.output;
            expect_metafile_right();
        }
    }

    // Line `line` of part `part` (138 lines a part) holds the original's bytes.
    void expect_line_placed(int part, int line) {
        const size_t at = static_cast<size_t>((part - 1) * 138 + line) * 62;
        EXPECT_EQ(read_file(recv + "/data.kmf").substr(at, 62), original.substr(at, 62))
            << "part " << part << " line " << line;
    }
    // Part 2 through a bad channel: its first 30 lines damaged twice, the
    // next 10 once (too many refused lines for its 10 repairs to be
    // trusted, and a channel that withdraws a correction file's repairs).
    void part_two_through_a_bad_channel() {
        edit(recv + "/data.p02", [](Lines &l) {
            for (int n = 0; n < 40; n++) {
                std::string &line = l[static_cast<size_t>(n + 1)];
                line = n < 30 ? garbled(garbled(line, 10), 50) : garbled(line, 20);
            }
        });
    }
    void expect_restored() {
        EXPECT_TRUE(read_file(recv + "/Data.bin") == original);
        EXPECT_EQ(file_mtime(recv + "/Data.bin"), ORIGINAL_TIME);
    }
};

TEST_F(CliRoundTrips, DamagedPartLineInACorrectionFilePlacesNothingElsewhere) {
    encode(30000);  // four parts of 138 lines
    // Line 5 of part 1 and of part 3 lost.
    damage_part(recv + "/data.p01", {5});
    damage_part(recv + "/data.p03", {5});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    // The part line of part 3 now names part 2, where line 5 is not missing.
    edit(recv + "/data.cor", [](Lines &l) {
        for (std::string &line : l)
            if (line == " P03:") line = " P02:";
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
    EXPECT_NE(r.output.find("1 section of 'data.cor' cannot be placed for sure"), npos) << r.output;
    expect_metafile_right();
    // Part 1's line came; part 3's is asked for again.
    const Lines report = lines_of(recv + "/data.err");
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[2], "03");
    EXPECT_EQ(report[3], "005 FFF");
    answer();
    EXPECT_EQ(receive().exit_code, 0);
    expect_restored();
}

// A record that does not vouch for its section (its line-number line names
// another number) is never placed on the section's trust: here it ran on
// past a part line damaged out of shape, and would have put line 4 of part
// 3 in the place of line 4 of part 2.
TEST_F(CliRoundTrips, RecordThatRanOnPastAPartLineIsNotPlaced) {
    encode(30000);
    damage_part(recv + "/data.p02", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    damage_part(recv + "/data.p03", {4});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        int part = 0;
        for (size_t i = 0; i + 1 < l.size(); i++) {
            if (l[i] == " P02:" || l[i] == " p02:") part = 2;
            if (l[i] == " P03:") {
                part = 3;
                l[i] = "EP03:";
            }
            if (l[i] == " L004:" && part == 2) l[i + 1] = garbled(garbled(l[i + 1], 10), 50);
            if (l[i] == " L004:" && part == 3) l[i] = " L00\xB6" "4:";
        }
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
}

TEST_F(CliRoundTrips, PartLineThatLostItsSpaceNeverJoinsTheSectionBefore) {
    encode(30000);  // four parts of 138 lines
    // Lines 5 and 9 of part 1 and line 9 of part 2 lost.
    damage_part(recv + "/data.p01", {5, 9});
    damage_part(recv + "/data.p02", {9});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    // Part 1's line 9 arrives beyond repair, and part 2's part line without
    // its space: taken into part 1's section, part 2's line 9 would fill
    // part 1's line 9.
    edit(recv + "/data.cor", [](Lines &l) {
        bool first_line_9 = true;
        for (size_t i = 0; i + 1 < l.size(); i++) {
            if (l[i] == " L009:" && first_line_9) {
                l[i + 1] = garbled(garbled(l[i + 1], 20), 40);
                first_line_9 = false;
            }
            if (l[i] == " P02:") l[i] = "P02:";
        }
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
    // Part 2's line went to part 2; only part 1's line 9 is asked for again.
    const Lines report = lines_of(recv + "/data.err");
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report[2], "01");
    EXPECT_EQ(report[3], "009 FFF");
    EXPECT_EQ(report[4][0], '[');
    answer();
    EXPECT_EQ(receive().exit_code, 0);
    expect_restored();
}

// A part line lost on the way, and the last record of the part before it
// damaged beyond repair: the next part's records would go on in that
// part's section with rising numbers, but the line-number line of the
// damaged record still shows the number the next part's record repeats.
TEST_F(CliRoundTrips, RecordsAfterALostPartLineAreNotTakenForThePartBefore) {
    encode(30000);
    damage_part(recv + "/data.p02", {9, 20});
    damage_part(recv + "/data.p03", {20});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        int part = 0;
        for (size_t i = 0; i + 1 < l.size(); i++) {
            if (l[i] == " p02:" || l[i] == " P02:") part = 2;
            if (l[i] == " P03:") part = 3;
            if (l[i] == " L014:" && part == 2) l[i + 1] = garbled(garbled(l[i + 1], 10), 50);
        }
        l.erase(std::find(l.begin(), l.end(), " P03:"));
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
}

// A lost part line whose part's records rise on from the section before it
// and land on lines missing there too: part 3's line 0x14 must not become
// part 2's, whose own record of it was lost as well.
TEST_F(CliRoundTrips, RecordsAfterALostPartLineThatLandOnMissingLinesStayMissing) {
    encode(30000);
    damage_part(recv + "/data.p02", {9, 20});
    damage_part(recv + "/data.p03", {20});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        int part = 0;
        Lines kept;
        for (size_t i = 0; i < l.size(); i++) {
            if (l[i] == " p02:" || l[i] == " P02:") part = 2;
            if (l[i] == " P03:") {
                part = 3;
                continue;  // lost on the way
            }
            if (l[i] == " L014:" && part == 2) {
                i++;  // the record of part 2's line 0x14, lost too
                continue;
            }
            kept.push_back(l[i]);
        }
        l = kept;
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_NE(r.output.find("may be of a part whose part line was lost"), npos) << r.output;
    expect_metafile_right();
    expect_line_placed(2, 9);  // before them
}

// The stamp of a correction file is a 16-bit CRC: a file damaged on the way
// matches it once in 65,536 times. Here part 3's part line lost its space
// and part 2's record of line 0x1E was lost, and the stamp still matches:
// the file is not as the writer writes it, so it is read as a damaged one,
// and part 3's line 0x1E never goes to part 2.
TEST_F(CliRoundTrips, DamagedCorrectionFileWhoseStampStillMatchesIsReadAsDamaged) {
    encode(30000);
    damage_part(recv + "/data.p02", {9, 30});
    damage_part(recv + "/data.p03", {20, 30});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        Lines kept;
        bool in_part_3 = false;
        for (size_t i = 0; i < l.size(); i++) {
            if (l[i] == " P03:") {
                in_part_3 = true;
                l[i] = "#P03:";
            }
            if (l[i] == " L01E:" && !in_part_3) {
                i++;
                continue;
            }
            kept.push_back(l[i]);
        }
        l = kept;
    });
    ASSERT_EQ(crc_stamp((recv + "/data.cor").c_str(), "KA", " P00:\n", STAMP_TEST), RESULT_CORRUPT);
    ASSERT_EQ(crc_stamp((recv + "/data.cor").c_str(), "KA", " P00:\n", STAMP_WRITE), RESULT_OK);
    const CliResult r = receive();
    EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
    expect_metafile_right();
    expect_line_placed(2, 9);
}

// A line-number line garbled into another number of the right shape: the
// data line after it says which number it was, so the numbers still rise
// and the records after it are placed. A line-number line that names a
// number further off still shows a record of another part.
TEST_F(CliRoundTrips, LineNumberLineGarbledInOneDigitCutsNoSection) {
    struct Case {
        const char *garbled_as;
        int exit_code;
    } cases[] = {{" L05B:", 0}, {" L05C:", 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.garbled_as);
        send = top.file(std::string("send") + c.garbled_as[4]);
        recv = top.file(std::string("recv") + c.garbled_as[4]);
        make_dir(send);
        make_dir(recv);
        encode(30000);
        damage_part(recv + "/data.p01", lines_from(0x20, 0x40));
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            for (std::string &line : l)
                if (line == " L02B:") line = c.garbled_as;
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
        if (c.exit_code == 0) expect_restored();
        else expect_metafile_right();
    }
}

// A damaged report whose space before the length was garbled: the digits
// after it are the length, and it names the original.
TEST_F(CliRoundTrips, ReportWithTheSpaceBeforeItsLengthGarbledIsAnswered) {
    encode(30000);
    damage_part(recv + "/data.p02", {7});
    ASSERT_EQ(receive().exit_code, 11);
    edit(recv + "/data.err", [](Lines &l) {
        for (std::string &line : l) {
            const size_t at = line.find("/Data.bin/ 30000");
            if (at != npos) line[at + 10] = '/';
        }
    });
    answer();
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

// A damaged report whose lines per part were garbled into another number
// (08A into 08B): answered with it, every record would carry another
// line's bytes under its number. A sender that keeps its part files takes
// the number from them, and the answer restores the file; one without them
// answers with 08B, and the receiver passes that correction file over
// whole, its header damaged on the way or not.
TEST_F(CliRoundTrips, ReportWithItsLinesPerPartGarbledIsNeverAnsweredWithWrongLines) {
    struct Case {
        const char *what;
        bool sender_keeps_parts;
    } cases[] = {{"sender keeps its part files", true}, {"sender without its part files", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(30000);
        damage_part(recv + "/data.p02", {7});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [](Lines &l) {
            for (std::string &line : l) {
                const size_t at = line.find("DATA.BIN 08A ");
                if (at != npos) line[at + 11] = 'B';
            }
        });
        if (!c.sender_keeps_parts)
            for (const char *part : {"data.p01", "data.p02", "data.p03", "data.p04"})
                std::remove((send + "/" + part).c_str());
        write_file(send + "/data.err", read_file(recv + "/data.err"));
        const CliResult sent = run_cli({"data.err"}, send);
        ASSERT_EQ(sent.exit_code, 0) << sent.output;
        EXPECT_EQ(sent.output.find("damaged in its lines per part: taken from the part files.") != npos,
                  c.sender_keeps_parts)
            << sent.output;
        deliver("data.cor");
        EXPECT_NE(read_file(recv + "/data.cor").find(c.sender_keeps_parts ? " 08A [" : " 08B ["), npos);
        // Damaged on the way in a data line: read line by line.
        edit(recv + "/data.cor", [](Lines &l) {
            for (std::string &line : l)
                if (line.size() == 69 && line[0] != ' ') line = garbled(line, 30);
        });
        const CliResult r = receive();
        if (c.sender_keeps_parts) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            expect_restored();
        } else {
            EXPECT_EQ(r.exit_code, 16) << r.output;
            EXPECT_NE(r.output.find("'data.cor' was written for other lines per part: skipped."), npos) << r.output;
            expect_metafile_right();
        }
    }
}

// A damaged report whose header line was lost, or whose names or length
// cannot be read: the sender's own part files of that base give name,
// length and lines per part (100 here, not the default), and the answer
// restores the file.
TEST_F(CliRoundTrips, ReportWithoutAReadableHeaderIsAnsweredFromThePartFiles) {
    const std::string header = "KAVRO error report: DATA.BIN 064 /Data.bin/ 30000";
    struct Case {
        const char *name;
        const char *header;  // what became of the header line; empty: lost
        bool stamp_lost;     // the stamp line was lost as well
    } cases[] = {
        {"lost", "", false},
        {"unreadable", "KAVRO e#ror r#p#rt: DA", false},
        {"length garbled", "KAVRO error report: DATA.BIN 064 /Data.bin/ 30#00", false},
        {"length garbled, no stamp line", "KAVRO error report: DATA.BIN 064 /Data.bin/ 30#00", true},
        {"length other digits", "KAVRO error report: DATA.BIN 064 /Data.bin/ 30008", false},
        {"names garbled", "KAVRO error report: DAXA.BIN 064 /Daxa.bin/ 30000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000, "Data.bin", {"-s", "100"});
        damage_part(recv + "/data.p02", {7});
        damage_part(recv + "/data.p04", {11, 99});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [&](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), header);
            ASSERT_NE(at, l.end());
            if (*c.header) *at = c.header;
            else l.erase(at);
            if (c.stamp_lost)
                l.erase(std::find_if(l.begin(), l.end(),
                                     [](const std::string &line) { return line.rfind("CRC ", 0) == 0; }));
        });
        write_file(send + "/data.err", read_file(recv + "/data.err"));
        const CliResult sent = run_cli({"data.err"}, send);
        EXPECT_EQ(sent.exit_code, 0) << sent.output;
        if (sent.exit_code != 0) continue;
        EXPECT_NE(sent.output.find("has lost its header: name, length and lines per part taken from the part files."),
                  npos) << sent.output;
        deliver("data.cor");
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        expect_restored();
    }
}

// The same where the original was found under the long name it was cut
// from but the report's 8.3 name was garbled: the part files name it.
TEST_F(CliRoundTrips, ReportWithAGarbled83NameOfACutLongNameIsAnsweredFromThePartFiles) {
    const std::string name = "Data and a name long enough to be cut by the encoder at sixty chars.bin";
    const std::string cut = "Data and a name long enough to be cut by the encoder at .bin";
    encode(30000, name, {"-s", "100"});
    damage_part(recv + "/data_and.p02", {7});
    ASSERT_EQ(receive({"data_and"}).exit_code, 11);
    edit(recv + "/data_and.err", [&](Lines &l) {
        const auto at = std::find(l.begin(), l.end(), "KAVRO error report: DATA_AND.BIN 064 /" + cut + "/ 30000");
        ASSERT_NE(at, l.end());
        *at = "KAVRO error report: DATA_ANX.BIN 064 /" + cut + "/ 30000";
    });
    write_file(send + "/data_and.err", read_file(recv + "/data_and.err"));
    const CliResult sent = run_cli({"data_and.err"}, send);
    ASSERT_EQ(sent.exit_code, 0) << sent.output;
    deliver("data_and.cor");
    const CliResult r = receive({"data_and"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(recv + "/" + cut) == original);
}

// The part files vouch for a report only when they are the encoder's own
// of this very original and agree with what the report still says.
// A report whose stamp line lost a character ("RC 88A1") reads as one
// written without a stamp; where its long name was garbled as well, no file
// has that name, and the report is read as a damaged one: its 8.3 name and
// length find the original.
TEST_F(CliRoundTrips, ReportThatLostItsStampLineAndHasAGarbledLongNameIsAnswered) {
    encode(30000, "Holiday Photos 2026.zip");
    damage_part(recv + "/holiday_.p02", {7});
    ASSERT_EQ(run_cli({"holiday_"}, recv).exit_code, 11);
    edit(recv + "/holiday_.err", [](Lines &l) {
        for (std::string &line : l) {
            if (line.rfind("CRC ", 0) == 0) line.erase(0, 1);
            const size_t at = line.find("/Holiday Photos");
            if (at != npos) line[at + 5] = '#';
        }
    });
    write_file(send + "/holiday_.err", read_file(recv + "/holiday_.err"));
    const CliResult r = run_cli({"holiday_.err"}, send);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("is damaged: answered as far as it can be read."), npos) << r.output;
    deliver("holiday_.cor");
    const CliResult done = run_cli({"holiday_"}, recv);
    EXPECT_EQ(done.exit_code, 0) << done.output;
    EXPECT_TRUE(read_file(recv + "/Holiday Photos 2026.zip") == original);
}

TEST_F(CliRoundTrips, ReportWithoutAReadableHeaderIsRefusedWhenThePartFilesCannotVouch) {
    struct Case {
        const char *name;
        const char *header;  // what became of the header line; empty: lost
        std::function<void(const std::string &send)> change;
    } cases[] = {
        {"original changed since", "",
         [](const std::string &dir) { set_file_mtime(dir + "/Data.bin", ORIGINAL_TIME + 2); }},
        {"no part files", "",
         [](const std::string &dir) {
             for (int p = 1; p <= 5; p++) remove((dir + "/data.p0" + std::to_string(p)).c_str());
         }},
        {"a part file changed", "",
         [](const std::string &dir) {
             edit(dir + "/data.p03", [](Lines &l) { l[0] = garbled(l[0], 40); });
         }},
        {"other lines per part", "KAVRO error report: DATA.BIN 065 /Data.bin/ 30#00",
         [](const std::string &) {}},
        // The damaged header found another file of the original's length
        // and time: the part files name the original, not that file.
        {"header finds another file", "KAVRO error report: DATA.BIN 064 /Other.bin/ 30008",
         [](const std::string &dir) {
             write_file(dir + "/Other.bin", random_bytes(30000, 5));
             set_file_mtime(dir + "/Other.bin", ORIGINAL_TIME);
         }},
        {"report of another base", "",
         [](const std::string &dir) {
             edit(dir + "/data.err", [](Lines &l) { l[0] = " go_text. OTHER.ERR"; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000, "Data.bin", {"-s", "100"});
        damage_part(recv + "/data.p02", {7});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [&](Lines &l) {
            const auto at = std::find_if(l.begin(), l.end(),
                                         [](const std::string &line) { return line.rfind("KAVRO", 0) == 0; });
            ASSERT_NE(at, l.end());
            if (*c.header) *at = c.header;
            else l.erase(at);
        });
        write_file(send + "/data.err", read_file(recv + "/data.err"));
        c.change(send);
        const CliResult sent = run_cli({"data.err"}, send);
        EXPECT_NE(sent.exit_code, 0) << sent.output;
        EXPECT_FALSE(file_exists(send + "/data.cor")) << sent.output;
    }
}

// A damaged report whose part number was lost or garbled: its lines are
// asked of the parts between those listed around them (2 and 3 here), and
// the receiver takes those it misses.
TEST_F(CliRoundTrips, ReportLinesWithoutTheirPartNumberAreAskedOfThePartsAround) {
    struct Case {
        const char *name;
        const char *part_line;  // what became of "02"; empty: lost
    } cases[] = {{"lost", ""}, {"garbled", "0n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000);
        damage_part(recv + "/data.p01", {5});
        damage_part(recv + "/data.p02", {7, 9});
        damage_part(recv + "/data.p04", {11});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [&](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), "02");
            ASSERT_NE(at, l.end());
            if (*c.part_line) *at = c.part_line;
            else l.erase(at);
        });
        answer();
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        expect_restored();
    }
}

// A report that lost the list of a part is answered with every line of
// that part, so few of the lines its section carries land on lines still
// missing. In a damaged correction file that section is still placed where
// no part its part line may have named with one garbled digit is in order;
// where one is, it stays missing, as it must when the section is another
// part's under a garbled part line.
TEST_F(CliRoundTrips, AWholePartAnsweredForAFewOfItsLines) {
    struct Case {
        const char *name;
        const char *list_lost;  // the part whose list line the report loses
        bool garble_part_line;  // " P01:" of data.cor reads " P02:", and data.c01 is lost
    } cases[] = {{"part 2 between parts 1 and 3", "02", false},
                 {"part 1 under a part line garbled into part 2", "01", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000);  // four parts
        damage_part(recv + "/data.p01", {5});
        damage_part(recv + "/data.p02", {7, 9});
        damage_part(recv + "/data.p03", {5});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [&](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), c.list_lost);
            ASSERT_NE(at, l.end());
            l.erase(at + 1);
        });
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            const auto part = std::find(l.begin(), l.end(), c.garble_part_line ? " P01:" : " P02:");
            ASSERT_NE(part, l.end());
            // A line the receiver holds: its damage costs nothing but the stamp.
            ASSERT_GT(l.end() - part, 40);
            part[40] = garbled(part[40], 30);
            if (c.garble_part_line) *part = " P02:";
        });
        if (c.garble_part_line) std::remove((recv + "/data.c01").c_str());
        const CliResult r = receive();
        EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
        if (!c.garble_part_line) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            expect_restored();
            continue;
        }
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_NE(r.output.find("1 section of 'data.cor' cannot be placed for sure"), npos) << r.output;
        expect_metafile_right();
        const Lines left = lines_of(recv + "/data.err");
        ASSERT_GE(left.size(), 4u);
        EXPECT_EQ(left[2], "01");
        EXPECT_EQ(left[3], "005 FFF");
        EXPECT_EQ(std::count(left.begin(), left.end(), "007 009 FFF"), 1);
    }
}

// The part line of part 0x20 lost on the way, and its records rising on
// into the section of part 0x1F (no part one digit from 0x1F lies between
// its neighbours): the writer answered the lost second line of part 0x20's
// list with every line after the first line's numbers, so the records are
// not each missing in part 0x20, and one lands on a line missing in part
// 0x1F that the damaged report no longer asked for. The section may hold
// another part's records and is not placed.
TEST_F(CliRoundTrips, RecordsRunningOnPastALostPartLineAreNotPlacedWithTheFewThatLand) {
    encode(0x21 * 138 * 62);  // 33 parts
    damage_part(recv + "/data.p1e", {5});
    damage_part(recv + "/data.p1f", {7, 9, 100});
    std::set<int> lines_of_0x20;
    for (int n = 20; n <= 60; n += 2) lines_of_0x20.insert(n);  // a report line of 18, then 3
    damage_part(recv + "/data.p20", lines_of_0x20);
    damage_part(recv + "/data.p21", {5});
    ASSERT_EQ(receive().exit_code, 11);
    edit(recv + "/data.err", [&](Lines &l) {
        auto at = std::find(l.begin(), l.end(), "1F");
        ASSERT_NE(at, l.end());
        ASSERT_EQ(at[1], "007 009 064 FFF");
        at[1] = "007 009 FFF";
        at = std::find(l.begin(), l.end(), "20");
        ASSERT_NE(at, l.end());
        ASSERT_EQ(at[2], "038 03A 03C FFF");
        l.erase(at + 2);
    });
    answer();
    edit(recv + "/data.cor", [&](Lines &l) {
        const auto part = std::find(l.begin(), l.end(), " P20:");
        ASSERT_NE(part, l.end());
        l.erase(part);
    });
    const CliResult r = receive();
    EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
    const Lines left = lines_of(recv + "/data.err");
    const auto part = std::find(left.begin(), left.end(), "1F");
    ASSERT_NE(part, left.end());
    EXPECT_EQ(part[1], "007 009 064 FFF");
}

// Parts 0x0F and 0x10 lost whole, so every line number lands in either.
// In the damaged correction file a line-number line of part 0x0F garbled
// into a higher number (its data line refused) cuts its section, and a
// later one lost its "L" and
// a digit (" 10:"), which reads as part 0x10's part line that lost its
// "P". The records after it land as well on missing lines of part 0x0F,
// whose section may go on in them: they are placed in neither.
TEST_F(CliRoundTrips, RecordsAfterALineReadingAsAPartLineAreNotPlacedWhereThePartBeforeTakesThemToo) {
    encode(0x11 * 138 * 62);  // 17 parts
    std::remove((recv + "/data.p0f").c_str());
    std::remove((recv + "/data.p10").c_str());
    ASSERT_EQ(receive().exit_code, 2);
    ASSERT_EQ(receive({"data", "-SYSOP"}).exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        // Its data line damaged beyond repair, so the garbled number stands.
        auto at = std::find(l.begin(), l.end(), " L014:");
        ASSERT_NE(at, l.end());
        *at = " L024:";
        at[1] = garbled(garbled(at[1], 10), 50);
        at = std::find(l.begin(), l.end(), " L017:");
        ASSERT_NE(at, l.end());
        *at = " 10:";
    });
    // The next file goes on with part 0x0F under a part line garbled too.
    edit(recv + "/data.c01", [](Lines &l) {
        const auto at = std::find(l.begin(), l.end(), " P0F:");
        ASSERT_NE(at, l.end());
        *at = " PJF:";
    });
    const CliResult r = receive();
    EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
}

// The first correction file lost on the way: the further ones still serve.
TEST_F(CliRoundTrips, FurtherCorrectionFilesServeWithoutTheFirst) {
    ASSERT_NO_FATAL_FAILURE(answer_two_correction_files());
    std::remove((recv + "/data.cor").c_str());
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_NE(r.output.find("'data.cor' not found: the further correction files are read."), npos) << r.output;
    expect_metafile_right();
    answer();
    r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

// The second correction file lost its first part line, where part 2 goes
// on from the first file: its records are part 2's where the first file
// ended in part 2 and no later part misses any of them. Without the first
// file, where part 2 ended is not known, and they stay missing.
TEST_F(CliRoundTrips, RecordsBeforeALostFirstPartLineGoOnInThePartTheFileBeforeEndedIn) {
    for (bool first_file_lost : {false, true}) {
        SCOPED_TRACE(first_file_lost ? "the first file lost" : "the first file intact");
        use_dirs(first_file_lost ? "without the first" : "with the first");
        ASSERT_NO_FATAL_FAILURE(answer_two_correction_files());
        edit(recv + "/data.c01", [](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), " P02:");
            ASSERT_NE(at, l.end());
            l.erase(at);
        });
        if (first_file_lost) std::remove((recv + "/data.cor").c_str());
        const CliResult r = receive();
        EXPECT_NE(r.output.find("'data.c01' is damaged: its lines are used one by one."), npos) << r.output;
        if (first_file_lost) {
            EXPECT_EQ(r.exit_code, 16) << r.output;
            expect_metafile_right();
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            expect_restored();
        }
    }
}

TEST_F(CliRoundTrips, DamagedPartLineIsPlacedWhereOnlyOnePartFits) {
    encode(30000);  // four parts
    damage_part(recv + "/data.p01", {5, 7});
    damage_part(recv + "/data.p02", {5, 7});
    damage_part(recv + "/data.p04", {60});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    const std::string meta = read_file(recv + "/data.kmf");
    const std::string report = read_file(recv + "/data.err");
    const Lines cor = lines_of(recv + "/data.cor");
    ASSERT_NE(std::find(cor.begin(), cor.end(), " P01:"), cor.end());
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> damage;  // the first line reading so, and what it becomes
        bool restored;
    };
    const Case cases[] = {
        {"the first part line's 'P' garbled", {{" P01:", " \xD2" "01:"}}, true},
        {"its space lost", {{" P01:", "P01:"}}, true},
        {"a digit garbled: only part 1 comes before part 2", {{" P01:", " P0#:"}}, true},
        {"a digit garbled, and part 2's part line no longer told from a line-number line: "
         "parts 1, 2 and 3 come before part 4",
         {{" P01:", " P0#:"}, {" P02:", " L02:"}}, false},
        {"a line-number line garbled: its data line carries its number", {{" L005:", " L0#5:"}}, true},
        {"a line-number line that lost a digit, as a garbled part line would read: part 7 "
         "cannot come after part 1, so part 1 goes on",
         {{" L007:", " L07:"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(recv + "/data.kmf", meta);
        write_file(recv + "/data.err", report);
        std::remove((recv + "/Data.bin").c_str());
        Lines damaged = cor;
        for (const auto &d : c.damage) *std::find(damaged.begin(), damaged.end(), d.first) = d.second;
        put_lines(recv + "/data.cor", damaged);
        const CliResult r = receive();
        EXPECT_NE(r.output.find("is damaged: its lines are used one by one."), npos) << r.output;
        if (c.restored) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            expect_restored();
            continue;
        }
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_NE(r.output.find("2 sections of 'data.cor' cannot be placed for sure"), npos) << r.output;
        expect_metafile_right();
        const Lines left = lines_of(recv + "/data.err");
        ASSERT_GE(left.size(), 7u);
        EXPECT_EQ(Lines(left.begin() + 2, left.begin() + 6), (Lines{"01", "005 007 FFF", "02", "005 007 FFF"}));
        EXPECT_EQ(left[6][0], '[');
    }
}

TEST_F(CliRoundTrips, StartLineDamagedInItsFirstCharactersIsRepaired) {
    encode(30000);
    edit(recv + "/data.p02", [](Lines &l) { l[0] = garbled(l[0], 3); });
    edit(recv + "/data.p03", [](Lines &l) { l[0].erase(1, 1); });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

// A start line damaged in several places is known by what the other
// parts' start lines say it must be: also the first part's, before any
// other start line was read.
TEST_F(CliRoundTrips, StartLineDamagedInSeveralPlacesIsKnownByTheOtherParts) {
    encode(30000);
    edit(recv + "/data.p01", [](Lines &l) { l[0] = garbled(garbled(l[0], 20), 40); });
    edit(recv + "/data.p02", [](Lines &l) { l[0] = garbled(garbled(l[0], 1), 3); });
    edit(recv + "/data.p03", [](Lines &l) { l[0] = garbled(l[0].erase(33, 1), 50).insert(10, "x"); });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

// The extended-filename line and the stop line of a single part, each
// damaged twice: where the damage spares the name (the time), the line it
// must be gives it; where it does not, the short name (the time of the
// restore) stands, never a guess.
TEST_F(CliRoundTrips, NameAndTimeLinesDamagedInSeveralPlaces) {
    struct Case {
        size_t name_at, time_at;  // the second damage of each line
        bool name_kept, time_kept;
    } cases[] = {{50, 40, true, true}, {3, 25, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name_at);
        for (const char *f : {"data.kmf", "Data.bin", "data.bin"}) std::remove((recv + "/" + f).c_str());
        encode(3000);  // one part
        edit(recv + "/data.kav", [&](Lines &l) {
            l[1] = garbled(garbled(l[1], 20), c.name_at);  // "/Data.bin////..."
            for (std::string &stop : l)  // " stop_KV. (DATA.KAV) [time]"
                if (stop.compare(0, 11, " stop_KV. (") == 0) stop = garbled(garbled(stop, 5), c.time_at);
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string restored = recv + (c.name_kept ? "/Data.bin" : "/data.bin");
        ASSERT_TRUE(file_exists(restored)) << list_dir(recv);
        EXPECT_TRUE(read_file(restored) == original);
        EXPECT_EQ(file_mtime(restored) == ORIGINAL_TIME, c.time_kept);
    }
}

// A line damaged twice in its part and twice again in the correction file
// is put together from the two copies; the part file's start line,
// damaged twice as well, is known by the metafile when the copies are read.
TEST_F(CliRoundTrips, LineDamagedInBothCopiesIsPutTogether) {
    encode(30000);
    // Line 7 of part 2 is the ninth line of its file (start line first).
    edit(recv + "/data.p02", [](Lines &l) {
        l[0] = garbled(garbled(l[0], 20), 40);
        l[8] = garbled(garbled(l[8], 10), 50);
    });
    ASSERT_EQ(receive().exit_code, 11);
    expect_restored_from_damaged_copies("1 line");
}

// A line lost from its part file comes damaged beyond repair in the first
// correction file and again, elsewhere in the line, in the second: the copy
// the first left in the copies file is put together with the second. A
// copies file of another version of the file gives nothing.
TEST_F(CliRoundTrips, LineDamagedInTwoRoundTripsIsPutTogether) {
    struct Case {
        const char *what;
        bool other_version;  // the copies file names another time
    } cases[] = {{"copies of this file", false}, {"copies of another version", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(30000);
        // Line 7 of part 4, the last, is the ninth line of its file (start
        // line first): its section is sure of its part.
        edit(recv + "/data.p04", [](Lines &l) { l.erase(l.begin() + 8); });
        ASSERT_EQ(receive().exit_code, 11);
        for (int round = 0; round < 2; round++) {
            answer();
            edit(recv + "/data.cor", [&](Lines &l) {
                for (std::string &line : l)
                    if (line.size() == 69 && line[0] != ' ')
                        line = round == 0 ? garbled(garbled(line, 10), 50) : garbled(garbled(line, 20), 60);
            });
            if (round == 1 && c.other_version) {
                // The time is stored in the copies file after the 8.3 name.
                std::string copies = read_file(recv + "/data.kcp");
                const size_t time_at = 13 + 1 + copies[13] + 8;
                ASSERT_LT(time_at, copies.size());
                copies[time_at] ^= 2;
                write_file(recv + "/data.kcp", copies);
            }
            const CliResult r = receive();
            if (round == 0) {
                EXPECT_EQ(r.exit_code, 16) << r.output;
                EXPECT_TRUE(file_exists(recv + "/data.kcp"));
                continue;
            }
            EXPECT_EQ(r.exit_code, c.other_version ? 16 : 0) << r.output;
            EXPECT_EQ(r.output.find("1 line put together from two damaged copies.") != npos, !c.other_version)
                << r.output;
            if (!c.other_version) {
                expect_restored();
                EXPECT_FALSE(file_exists(recv + "/data.kcp"));
            }
        }
    }
}

// So it is where a damaged line that might have been a part line split its
// section: line 9's line-number line lost a digit (" L09:", one character
// from " P09:", a part the file does not have), and the records after it go
// on in part 2 up to part 3's part line. Line 7's copy, before that line,
// is kept as well.
TEST_F(CliRoundTrips, ACopyIsKeptBeforeALineThatMightHaveBeenAPartLine) {
    encode(30000);
    edit(recv + "/data.p02", [](Lines &l) { l.erase(l.begin() + 8, l.begin() + 11); });
    edit(recv + "/data.p03", [](Lines &l) { l.erase(l.begin() + 6); });
    ASSERT_EQ(receive().exit_code, 11);
    for (int round = 0; round < 2; round++) {
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            for (size_t i = 1; i < l.size(); i++) {
                if (l[i - 1] == " L007:")
                    l[i] = round == 0 ? garbled(garbled(l[i], 10), 50) : garbled(garbled(l[i], 20), 60);
                if (l[i] == " L009:") l[i] = " L09:";
            }
        });
        const CliResult r = receive();
        if (round == 0) {
            EXPECT_EQ(r.exit_code, 16) << r.output;
            expect_metafile_right();
            expect_line_placed(2, 9);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("1 line put together from two damaged copies."), npos) << r.output;
        expect_restored();
    }
}

// A damaged report whose list for part 2 lost its line of numbers is
// answered with every line of part 2; in a damaged correction file such a
// section lands on two missing lines of 138, and its part line could be
// part 1's or 3's garbled. Its records that hold exactly the lines part 2
// has show it part 2's own: its two lines are placed.
TEST_F(CliRoundTrips, ASectionOfAPartAnsweredWholeIsShownByTheLinesPresent) {
    encode(30000);
    damage_part(recv + "/data.p02", {5, 9});
    damage_part(recv + "/data.p04", {3});
    ASSERT_EQ(receive().exit_code, 11);
    edit(recv + "/data.err", [](Lines &l) {
        for (size_t i = 0; i + 1 < l.size(); i++)
            if (l[i] == "02") l.erase(l.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    });
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        for (size_t i = 1; i < l.size(); i++)
            if (l[i - 1] == " L003:") l[i] = garbled(l[i], 30);
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

// A damaged report that the sender read as asking for line 5 of parts 2
// and 3 (only part 2 misses it) is answered with a section for each. Part
// 2's data line and part 3's part line are lost on the way: part 3's line
// runs on in part 2's section, under a second " L005:". The number shown
// by the line-number line whose data line was lost does not rise into it,
// so it is another part's: it stays missing, never placed as part 2's.
TEST_F(CliRoundTrips, ARecordAfterANumberWhoseDataLineWasLostDoesNotRiseIntoIt) {
    // The report asks for line 5 of part 3 as well, which the receiver has
    // (as a sender answering a damaged report may send it). Part 2's record
    // loses its data line, or keeps nothing readable (its line-number line
    // one character long, its data line damaged twice); part 3's part line
    // is lost, so part 3's record follows part 2's under the same number.
    // Where nothing shows part 2's number, part 3's record is still not
    // taken for part 2's: it holds the bytes of part 3's line, present.
    for (bool nothing_readable : {false, true}) {
        SCOPED_TRACE(nothing_readable ? "nothing of the record readable" : "its data line lost");
        use_dirs(nothing_readable ? "nothing readable" : "data line lost");
        encode(30000);
        damage_part(recv + "/data.p02", {5});
        ASSERT_EQ(receive().exit_code, 11);
        edit(recv + "/data.err", [](Lines &l) {
            const auto part = std::find(l.begin(), l.end(), "02");
            ASSERT_NE(part, l.end());
            ASSERT_EQ(part[1], "005 FFF");
            l.insert(part + 2, {"03", "005 FFF"});
        });
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            auto at = std::find(l.begin(), l.end(), " P02:");
            ASSERT_NE(at, l.end());
            ASSERT_EQ(at[1], " L005:");
            if (nothing_readable) {
                at[1] = "x L005:";
                at[2] = garbled(garbled(at[2], 10), 50);
            } else {
                l.erase(at + 2);  // part 2's data line
            }
            at = std::find(l.begin(), l.end(), " P03:");
            ASSERT_NE(at, l.end());
            l.erase(at);
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 16) << r.output;
        expect_metafile_right();
    }
}

// A part line lost in a damaged correction file, where the numbers of two
// intact lines fall: another part began there. Its records are placed where
// the sections around them leave a single part (part 3, between parts 2
// and 4), and stay missing where two parts are left (3 and 4, nothing
// after them).
TEST_F(CliRoundTrips, RecordsAfterALostPartLineArePlacedWhereASinglePartIsLeft) {
    for (bool part_four : {true, false}) {
        SCOPED_TRACE(part_four ? "part 4 after them" : "nothing after them");
        use_dirs(part_four ? "part 4 after" : "nothing after");
        encode(30000);
        damage_part(recv + "/data.p02", lines_from(10, 21));
        damage_part(recv + "/data.p03", {0, 1, 2, 3, 4, 5});
        if (part_four) damage_part(recv + "/data.p04", {0, 1, 2});
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        edit(recv + "/data.cor", [](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), " P03:");
            ASSERT_NE(at, l.end());
            l.erase(at);
        });
        const CliResult r = receive();
        if (part_four) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            expect_restored();
        } else {
            EXPECT_EQ(r.exit_code, 16) << r.output;
            expect_metafile_right();
            EXPECT_NE(read_file(recv + "/data.err").find("\r\n03\r\n000 001 002 003 004 005 FFF"), npos);
        }
    }
}

// A part may go on into the next correction file, so the part that file
// begins with may have begun in this one: its records, run on past its
// lost part line into the section before, are held back too. Here data.c01
// holds part 15's last line (nothing of it readable) and the start of part
// 16, whose part line is lost; data.c02 goes on in part 16; data.cor, with
// part 15's other lines, was lost, so part 16's lines 0 to 6 land on lines
// part 15 still misses. (Parts 0x0F and 0x10 differ in both digits, so no
// garbled digit of " P0F:" could have named part 16.)
TEST_F(CliRoundTrips, RecordsOfThePartTheNextFileGoesOnInDoNotRunIntoThePartBefore) {
    encode(140000);  // 17 parts
    std::set<int> lines = lines_from(1, 9);
    lines.insert(0x89);
    damage_part(recv + "/data.p0f", lines);
    damage_part(recv + "/data.p10", lines_from(0, 18));
    ASSERT_EQ(receive().exit_code, 11);
    write_file(send + "/data.err", read_file(recv + "/data.err"));
    ASSERT_EQ(run_cli({"data.err", "-s", "9"}, send).exit_code, 0);
    for (const char *f : {"data.c01", "data.c02", "data.c03"}) deliver(f);
    edit(recv + "/data.c01", [](Lines &l) {
        auto at = std::find(l.begin(), l.end(), " L089:");
        ASSERT_NE(at, l.end());
        ASSERT_EQ(at[2], " P10:");
        at[0] = "x L089:";
        at[1] = garbled(garbled(at[1], 10), 50);
        l.erase(at + 2);
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    expect_metafile_right();
}

// A damaged report whose part number "03" reads "02" makes the sender
// answer part 2's line 5 under " P02:"; on the way back that part line is
// garbled into " P03:", so the record lands on part 3's missing line 5.
// Its bytes are those of part 2's line 5, present: the part line was
// garbled, and nothing of its section is taken.
TEST_F(CliRoundTrips, ARecordHoldingALineOfAPartOneDigitAwayShowsAGarbledPartLine) {
    encode(30000);
    damage_part(recv + "/data.p03", {5});
    ASSERT_EQ(receive().exit_code, 11);
    edit(recv + "/data.err", [](Lines &l) {
        const auto at = std::find(l.begin(), l.end(), "03");
        ASSERT_NE(at, l.end());
        *at = "02";
    });
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        const auto at = std::find(l.begin(), l.end(), " P02:");
        ASSERT_NE(at, l.end());
        *at = " P03:";
    });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_NE(r.output.find("1 line of 'data.cor' may be of a part whose part line was garbled: it stays missing."), npos)
        << r.output;
    expect_metafile_right();
}

// A correction file so damaged that its repaired lines are withdrawn:
// they are kept as copies all the same, as its refused lines are, and the
// next round's copies, damaged elsewhere, are put together with them. A
// repaired line whose line-number line was lost leaves none: the repair
// that gave its number may have been wrong.
TEST_F(CliRoundTrips, RepairsWithdrawnLeaveTheirLinesAsCopies) {
    for (bool number_line_lost : {false, true}) {
        SCOPED_TRACE(number_line_lost ? "a line-number line lost" : "every line-number line there");
        use_dirs(number_line_lost ? "number line lost" : "number lines there");
        encode(30000);
        damage_part(recv + "/data.p04", lines_from(0, 30));  // part 4, the last: its section is sure of its part
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        // Every other line damaged once (repaired), the others twice (refused).
        edit(recv + "/data.cor", [&](Lines &l) {
            int n = 0;
            for (std::string &line : l)
                if (line.size() == 69 && line[0] != ' ')
                    line = n++ % 2 ? garbled(garbled(line, 10), 50) : garbled(line, 10);
            if (number_line_lost) l.erase(std::find(l.begin(), l.end(), " L000:"));
        });
        CliResult r = receive();
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_NE(r.output.find("is too damaged to trust its repaired lines: 15 of them counted as missing."), npos)
            << r.output;
        answer();
        edit(recv + "/data.cor", [](Lines &l) {
            for (std::string &line : l)
                if (line.size() == 69 && line[0] != ' ') line = garbled(garbled(line, 20), 60);
        });
        r = receive();
        if (number_line_lost) {
            EXPECT_EQ(r.exit_code, 16) << r.output;
            EXPECT_NE(r.output.find("29 lines put together from two damaged copies."), npos) << r.output;
            expect_metafile_right();
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_NE(r.output.find("30 lines put together from two damaged copies."), npos) << r.output;
            expect_restored();
        }
    }
}

// A record after a part line lost on the way reads as one of the part
// before: part 3's line 9, damaged, after part 2's line 5 (part 2's line 9
// lost with its line-number line). Kept as a copy of part 2's line 9, it
// could be put together into part 3's line, which passes every check with
// that number; in a file whose parts look alike that line lies close
// enough to part 2's damaged copies. It leaves no copy; a damaged line of
// the last part, whose section nothing can run on into, does.
TEST_F(CliRoundTrips, RecordsThatMayBeAnotherPartsLeaveNoCopy) {
    encode(30000);
    damage_part(recv + "/data.p02", {5, 9});
    damage_part(recv + "/data.p03", {9});
    damage_part(recv + "/data.p04", {3});
    ASSERT_EQ(receive().exit_code, 11);
    answer();
    edit(recv + "/data.cor", [](Lines &l) {
        Lines out;
        int part = 0;
        for (size_t i = 0; i < l.size(); i++) {
            if (l[i].size() == 5 && l[i].compare(0, 2, " P") == 0) part = std::stoi(l[i].substr(2, 2), nullptr, 16);
            if (l[i] == " P03:") continue;
            if (part == 2 && (l[i] == " L009:" || (i > 0 && l[i - 1] == " L009:"))) continue;
            std::string line = l[i];
            if (i > 0 && l[i - 1] == " L009:" && part == 3) line = garbled(garbled(line, 10), 50);
            if (i > 0 && l[i - 1] == " L003:" && part == 4) line = garbled(garbled(line, 10), 50);
            out.push_back(line);
        }
        l = out;
    });
    EXPECT_EQ(receive().exit_code, 16);
    expect_metafile_right();
    expect_line_placed(2, 5);
    // The copies file holds part 4's line alone: global line 3 * 138 + 3.
    const std::string copies = read_file(recv + "/data.kcp");
    const size_t count_at = 13 + 1 + copies[13] + 12;
    ASSERT_GT(copies.size(), count_at + 8);
    EXPECT_EQ(copies[count_at], 1);
    EXPECT_EQ(static_cast<uint8_t>(copies[count_at + 4]) | static_cast<uint8_t>(copies[count_at + 5]) << 8, 3 * 138 + 3);
}

// Damaged lines side by side in a part file, as many as the lines of the
// gap between the good ones around them, are those lines in order: each is
// kept as the copy of its own line, so the fifth of five still meets its
// copy (kept for every line of the gap, the first four crowded it out).
TEST_F(CliRoundTrips, EachLineOfAGapOfDamagedLinesKeepsItsOwnCopy) {
    encode(30000);
    edit(recv + "/data.p02", [](Lines &l) {
        for (size_t k = 4; k <= 8; k++) l[k] = garbled(garbled(l[k], 10), 50);
    });
    ASSERT_EQ(receive().exit_code, 11);
    expect_restored_from_damaged_copies("5 lines");
}

// A damaged line whose number field names a line present far ahead (line
// 20 of part 2 carrying line 100's) is no bound of the gaps: the damaged
// lines after it still keep their copies, and each comes together with the
// correction file's.
TEST_F(CliRoundTrips, ADamagedLineNamingALineFarAheadKeepsTheGapAfterIt) {
    encode(30000);
    edit(recv + "/data.p02", [](Lines &l) {
        // Data line n of part 2 is line n + 1 of its file.
        l[21].replace(64, 3, l[101].substr(64, 3));
        for (size_t k = 22; k <= 26; k++) l[k] = garbled(garbled(l[k], 10), 50);
    });
    ASSERT_EQ(receive().exit_code, 11);
    expect_restored_from_damaged_copies("5 lines", " L014:");
}

// Two damaged copies of a line come together also where the merge alone
// finds nothing:
// - the correction file's part line of that section came garbled: the
//   section's part is known only once all its sections are read (only
//   part 2 fits between parts 1 and 3, and the section's intact line 9 is
//   missing there), and its line 7 is put together with part 2's copy then;
// - line 45 lost character 30 in its part file and character 31 in the
//   correction file, through a channel that withdraws single repairs:
//   aligned, the copies differ in one place where either choice leaves a
//   character short, but each is explained by the same single-character
//   repair, and two repairs of copies damaged apart that agree stand
//   (copies damaged alike are no such evidence, see CliIntegrity).
TEST_F(CliRoundTrips, CopiesThatComeTogetherBeyondTheMerge) {
    struct Case {
        const char *name;
        std::function<void()> damage_parts;
        std::function<void(Lines &)> damage_correction;
    };
    const Case cases[] = {
        {"garbled part line",
         [&] {
             damage_part(recv + "/data.p01", {5});
             edit(recv + "/data.p02", [](Lines &l) { l[8] = garbled(garbled(l[8], 10), 50); });
             damage_part(recv + "/data.p02", {9});
             damage_part(recv + "/data.p03", {60});
         },
         [](Lines &l) {
             for (size_t i = 0; i + 1 < l.size(); i++) {
                 if (l[i] == " P02:") l[i] = " P0#:";
                 if (l[i] == " L007:") l[i + 1] = garbled(garbled(l[i + 1], 20), 60);
             }
         }},
        {"repairs that agree",
         [&] {
             part_two_through_a_bad_channel();
             edit(recv + "/data.p02", [](Lines &l) { l[46].erase(30, 1); });
         },
         [](Lines &l) {
             for (size_t i = 0; i + 1 < l.size(); i++)
                 if (l[i] == " L02D:") l[i + 1].erase(31, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000);  // four parts
        c.damage_parts();
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        edit(recv + "/data.cor", c.damage_correction);
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("1 line put together from two damaged copies."), npos) << r.output;
        expect_restored();
    }
}

// A damaged correction file whose header no longer matches the metafile
// (its time garbled): of its lines only those the part files' damaged
// copies vouch for are taken. Part 2's line 5 came damaged and is taken;
// its line 9 was lost whole, nothing vouches for it, and it stays missing.
// Line 7, damaged twice in both copies, is put together with its part
// file's copy and taken too; the same line of another version of the
// original (one byte changed) is not. So it goes where the header line was
// damaged out of sight.
TEST_F(CliRoundTrips, UnmatchedCorrectionFileGivesTheLinesThePartFilesVouchFor) {
    for (bool header_lost : {false, true})
    for (bool other_version : {false, true}) {
        SCOPED_TRACE(other_version ? "another version's correction file" : "this version's");
        SCOPED_TRACE(header_lost ? "header line lost" : "time garbled");
        use_dirs(std::string(other_version ? "other" : "this") + (header_lost ? "-lost" : ""));
        encode(30000);
        edit(recv + "/data.p02", [](Lines &l) {
            l[6] = garbled(garbled(l[6], 10), 50);
            l[8] = garbled(garbled(l[8], 10), 50);
        });
        damage_part(recv + "/data.p02", {9});
        ASSERT_EQ(receive().exit_code, 11);
        if (other_version) {
            std::string changed = original;
            changed[(138 + 7) * 62 + 30] ^= 0x40;
            write_file(send + "/Data.bin", changed);
            set_file_mtime(send + "/Data.bin", ORIGINAL_TIME);
        }
        answer();
        edit(recv + "/data.cor", [header_lost](Lines &l) {
            for (size_t i = 0; i < l.size(); i++) {
                std::string &line = l[i];
                if (line.compare(0, 18, "KAVRO correction: ") == 0)
                    line = header_lost ? std::string(line.size(), '#') : garbled(line, line.size() - 3);
                if (i > 0 && l[i - 1] == " L007:") line = garbled(garbled(line, 20), 60);
            }
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_NE(r.output.find("only lines that match the part files' damaged copies are used"), npos) << r.output;
        EXPECT_NE(r.output.find(other_version ? "1 line taken where a part file's damaged copy vouched for it."
                                              : "2 lines taken where a part file's damaged copy vouched for them."),
                  npos)
            << r.output;
        expect_metafile_right();
        expect_line_placed(2, 5);
        if (!other_version) expect_line_placed(2, 7);
    }
}

// A damaged correction file's time names the original's version, so it
// must match the metafile's; one digit of its date garbled out of the hex
// digits still does (another version would have been saved on another day
// at the same time of day to the two seconds), one of its time of day
// does not (versions saved minutes apart differ there). Part 2's line 9
// was lost whole: only a matching file can give it.
TEST_F(CliRoundTrips, CorrectionTimeDamagedInItsDateStillMatches) {
    struct Case {
        const char *name;
        size_t digit;  // of the eight, garbled into 'g'
        int result;
    };
    for (const Case &c : {Case{"date", 1, 0}, Case{"time of day", 5, 16}}) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        answer_with_damaged_header([&](std::string &line) { line[line.find('[') + 1 + c.digit] = 'g'; }, c.result);
    }
}

// A damaged correction header whose fields moved (a space lost between
// name and length, a character added in the name) still names this
// version where it ends in exactly the metafile's lines per part and time
// (two of the spaces and brackets around them garbled or lost); with either
// of those damaged as well, or three separators, it does not. Part 2's line 9 was
// lost whole: only a matching file can give it.
TEST_F(CliRoundTrips, ACorrectionHeaderWhoseFieldsMovedMatchesByItsEnd) {
    struct Case {
        const char *name;
        const char *from, *to;  // in the header line; to_time: garble a digit of the time too
        bool garble_time;
        int result;
    };
    for (const Case &c : {Case{"space lost", "DATA.BIN 30000", "DATA.BIN30000", false, 0},
                          Case{"name and space damaged", "DATA.BIN 30000", "DxATA.BIN30000", false, 0},
                          Case{"space lost and time damaged", "DATA.BIN 30000", "DATA.BIN30000", true, 16},
                          // The separators around the exact digits of lines
                          // per part and time name nothing: two may be damaged.
                          Case{"lines per part joined to the length", "30000 08A", "3000008A", false, 0},
                          // The fields no longer read: the length stops at
                          // the letter, the rest reads as lines per part.
                          Case{"a letter added in the length", "30000 08A", "300b00 08A", false, 0},
                          Case{"bracket garbled, space lost", "08A [", "08Ag", false, 0},
                          Case{"three separators damaged", "30000 08A [", "3000008Ag", false, 16}}) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        answer_with_damaged_header(
            [&](std::string &line) {
                const size_t at = line.find(c.from);
                ASSERT_NE(at, npos) << line;
                line.replace(at, strlen(c.from), c.to);
                if (c.garble_time) line[line.find('[') + 6] = 'g';
            },
            c.result);
    }
}

// A correction file of few lines shows too little damage to judge its own
// repairs; the part files read in the same run show the channel's, and its
// repaired line is missing again. Where a part file holds a copy of the
// line close enough to be put together with it, the line comes through.
TEST_F(CliRoundTrips, ALateCorrectionFileIsJudgedByTheDamageOfThePartFiles) {
    struct Case {
        const char *name;
        int line;  // of part 2, repaired in the correction file
        int result;
    };
    for (const Case &c : {Case{"copy far off", 5, 16}, Case{"copy one character off", 35, 0}}) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        encode(30000);
        part_two_through_a_bad_channel();
        ASSERT_EQ(receive().exit_code, 11);
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            char number[8];
            snprintf(number, sizeof number, " L%03X:", c.line);
            for (size_t i = 0; i + 1 < l.size(); i++)
                if (l[i] == number) l[i + 1] = garbled(l[i + 1], 40);
        });
        const CliResult r = receive();
        EXPECT_EQ(r.exit_code, c.result) << r.output;
        if (c.result == 0) {
            expect_restored();
        } else {
            EXPECT_NE(r.output.find("The files read are too damaged to trust their repaired lines: 1 of them"),
                      npos)
                << r.output;
            expect_metafile_right();
        }
    }
}

// A part whose start line is damaged beyond repair (twice, once in its line
// check: nothing vouches for it). Under -SYSOP its stop line still names
// it, where that line matches the one this part must end with and the part
// ends in an intact line of the last number the metafile's lines per part
// give it; else it counts as missing. A part of an encoding with other
// lines per part (137 or 139 give four parts of this file too, with the
// same stop lines) is never read as this one's.
TEST_F(CliRoundTrips, UnusableStartLineWithSysop) {
    struct Case {
        const char *name;
        int other_lines_per_part;  // 0: this encoding's part 3
        bool stop_line_damaged;
        bool last_line_lost;
        int result;
    };
    for (const Case &c : {Case{"known by its stop line", 0, false, false, 0},
                          Case{"stop line damaged too", 0, true, false, 11},
                          Case{"its last line lost", 0, false, true, 11},
                          Case{"137 lines per part", 137, false, false, 11},
                          Case{"139 lines per part", 139, false, false, 11}}) {
        SCOPED_TRACE(c.name);
        use_dirs(c.name);
        if (c.other_lines_per_part != 0) {
            const std::string other = top.file(std::string("other ") + c.name);
            make_dir(other);
            write_file(other + "/Data.bin", random_bytes(30000, 21));
            set_file_mtime(other + "/Data.bin", ORIGINAL_TIME);
            ASSERT_EQ(run_cli({"Data.bin", "-s", std::to_string(c.other_lines_per_part)}, other).exit_code, 0);
            encode(30000);
            write_file(recv + "/data.p03", read_file(other + "/data.p03"));
        } else {
            encode(30000);
        }
        if (c.last_line_lost) damage_part(recv + "/data.p03", {137});
        edit(recv + "/data.p03", [&](Lines &l) {
            l[0] = garbled(garbled(l[0], 20), 68);
            if (c.stop_line_damaged) l.back() = garbled(garbled(garbled(l.back(), 12), 30), 67);
        });
        CliResult r = receive();
        EXPECT_EQ(r.exit_code, 5) << r.output;
        EXPECT_FALSE(file_exists(recv + "/data.kmf"));
        r = receive({"-sysop", "data"});
        EXPECT_EQ(r.exit_code, c.result) << r.output;
        if (c.result == 0) {
            EXPECT_NE(r.output.find("'data.p03': no usable start line, but its stop line names it: read as part 3 of 4."),
                      npos)
                << r.output;
            expect_restored();
            continue;
        }
        EXPECT_NE(r.output.find("'data.p03': no usable start line. The part counts as missing."), npos)
            << r.output;
        expect_metafile_right();
        EXPECT_NE(read_file(recv + "/data.err").find("\r\n03\r\n000 001 002"), npos);
        answer();
        r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        expect_restored();
    }
}

// A part that arrives after the decode, its start line damaged beyond
// repair, is read by its stop line in the correction run too.
TEST_F(CliRoundTrips, ALatePartWithAnUnusableStartLineIsKnownByItsStopLine) {
    encode(30000);
    const std::string part = read_file(recv + "/data.p03");
    std::remove((recv + "/data.p03").c_str());
    ASSERT_EQ(receive({"-sysop", "data"}).exit_code, 11);
    write_file(recv + "/data.p03", part);
    edit(recv + "/data.p03", [](Lines &l) { l[0] = garbled(garbled(l[0], 20), 68); });
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("'data.p03': no usable start line, but its stop line names it: read as part 3 of 4."),
              npos)
        << r.output;
    expect_restored();
}

TEST_F(CliRoundTrips, NoUsableStartLineAtAllUnderSysop) {
    encode(3000);  // one part
    // Its line check damaged too: not even the line it must be is vouched for.
    edit(recv + "/data.kav", [](Lines &l) { l[0] = garbled(garbled(garbled(l[0], 20), 40), 68); });
    const CliResult r = receive({"-sysop", "data.kav"});
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_EQ(list_dir(recv), "data.kav");
}

// The start line of a file of one part, damaged in three places (its part
// number, its name and its "(KAVRO"): no other part can say what it must
// be, but the part itself does. Its extended-filename line gives the 8.3
// name, its lines the length, and the line they make ends in the checks
// received. Where the extended-filename line was lost too, the name the
// damaged line shows stands where the stop line (or else the part's own
// file name) gives its base. Where the part's last line came damaged
// beyond repair, the length and the character count the line shows say how
// many lines it has; and fields that a lost character moved are read where
// they moved to.
TEST_F(CliRoundTrips, AOnePartStartLineDamagedInSeveralPlacesIsKnownByThePart) {
    const std::string name = "Holiday Photos 2026.zip";
    auto lose = [](std::string line, size_t at) { return line.erase(at, 1); };
    struct Case {
        const char *what;
        std::function<void(Lines &)> damage;
        bool long_name;  // restored under it, else under the 8.3 name
        bool last_line_missing = false;
    } cases[] = {
        {"extended-filename line there", [](Lines &l) { l[0] = garbled(garbled(garbled(l[0], 10), 25), 50); }, true},
        {"extended-filename line lost",
         [](Lines &l) {
             l[0] = garbled(garbled(garbled(l[0], 10), 45), 50);
             l.erase(l.begin() + 1);
         },
         false},
        {"last line beyond repair",
         [](Lines &l) {
             l[0] = garbled(garbled(garbled(l[0], 10), 25), 50);
             l[l.size() - 2] = garbled(garbled(l[l.size() - 2], 5), 30);
         },
         true, true},
        {"fields moved, names only from the file",
         [&](Lines &l) {
             l[0] = garbled(lose(l[0], 5), 50);
             l.erase(l.begin() + 1);
             l.back() = garbled(l.back(), 14);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(3000, name);
        edit(recv + "/holiday_.kav", c.damage);
        const CliResult r = run_cli({"holiday_"}, recv);
        if (c.last_line_missing) {
            // The metafile knows the file: the report asks for its last line.
            EXPECT_EQ(r.exit_code, 11) << r.output;
            const Lines report = lines_of(recv + "/holiday_.err");
            ASSERT_GE(report.size(), 4u);
            EXPECT_EQ(report[1], "KAVRO error report: HOLIDAY_.ZIP 031 /" + name + "/ 3000");
            EXPECT_EQ(report[3], "030 FFF");
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string restored = c.long_name ? name : "holiday_.zip";
        EXPECT_TRUE(read_file(recv + "/" + restored) == original) << r.output;
        EXPECT_EQ(file_mtime(recv + "/" + restored), ORIGINAL_TIME);
    }
}

TEST_F(CliRoundTrips, FirstPartWithoutUsableStartLineUnderSysop) {
    // The file's names come from part 1; without it the short name and the
    // other parts' start lines still describe the file.
    encode(30000);
    edit(recv + "/data.p01", [](Lines &l) { l[0] = garbled(garbled(l[0], 20), 68); });
    CliResult r = receive({"-sysop", "data"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    expect_metafile_right();
    answer();
    r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(recv + "/data.bin") == original);
}

// The long name travels only in part 1's extended-filename line. A report
// without one, for an original that has one, is answered with part 1
// written again, byte for byte as the encoder wrote it: with it the
// receiver restores the file under its own name.
// Part 1 written again brings the long name back; where its
// extended-filename line is damaged twice and one character's repair makes
// it pass with a name that gives another 8.3 name, the file keeps its short
// name.
TEST_F(CliRoundTrips, ALostLongNameComesBackWithPartOneWrittenAgain) {
    const std::string name = "Holiday Photos 2026.zip";
    struct Case {
        const char *what;
        bool damaged;  // character 20 lost, then a 'C' added before character 11
        const char *restored_as;
    } cases[] = {{"intact", false, "Holiday Photos 2026.zip"},
                 {"repaired into another name", true, "holiday_.zip"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(20000, name);
        const std::string encoded = read_file(send + "/holiday_.p01");
        edit(recv + "/holiday_.p02", [](Lines &l) { l.erase(l.begin() + 4); });
        edit(recv + "/holiday_.p01", [](Lines &l) { l[1] = garbled(garbled(l[1], 5), 9); });
        ASSERT_EQ(run_cli({"holiday_"}, recv).exit_code, 11);
        write_file(send + "/holiday_.err", read_file(recv + "/holiday_.err"));
        std::remove((send + "/holiday_.p01").c_str());
        const CliResult r = run_cli({"holiday_.err"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("The report names no long name: 'holiday_.p01' written again for it."), npos)
            << r.output;
        EXPECT_TRUE(read_file(send + "/holiday_.p01") == encoded);
        deliver("holiday_.cor");
        deliver("holiday_.p01");
        if (c.damaged) edit(recv + "/holiday_.p01", [](Lines &l) { l[1].erase(20, 1).insert(11, "C"); });
        const CliResult done = run_cli({"holiday_"}, recv);
        EXPECT_EQ(done.exit_code, 0) << done.output;
        EXPECT_TRUE(read_file(recv + "/" + c.restored_as) == original);
        EXPECT_EQ(file_mtime(recv + "/" + c.restored_as), ORIGINAL_TIME);
        EXPECT_EQ(list_dir(recv).find("Holiday") == npos, c.damaged) << list_dir(recv);
    }
}

// Part 1 lost, so the receiver has no long name, and the report's header
// lost or damaged so that the sender answers from its part files: those
// name the long name, but the report did not, so part 1 is written again.
TEST_F(CliRoundTrips, ALostLongNameComesBackAlsoWhenTheReportsHeaderIsDamaged) {
    const std::string name = "Holiday Photos 2026.zip";
    struct Case {
        const char *what;
        const char *header;  // what became of the header line; empty: lost
    } cases[] = {{"header lost", ""}, {"8.3 name damaged", "KAVRO error report: HOLIDA_.ZIP 08A 20000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(20000, name);
        std::remove((recv + "/holiday_.p01").c_str());
        ASSERT_EQ(run_cli({"holiday_"}, recv).exit_code, 2);
        ASSERT_EQ(run_cli({"holiday_", "-SYSOP"}, recv).exit_code, 11);
        edit(recv + "/holiday_.err", [&](Lines &l) {
            const auto at = std::find(l.begin(), l.end(), "KAVRO error report: HOLIDAY_.ZIP 08A 20000");
            ASSERT_NE(at, l.end());
            if (*c.header) *at = c.header;
            else l.erase(at);
        });
        write_file(send + "/holiday_.err", read_file(recv + "/holiday_.err"));
        // The sender keeps its part files: part 1 there names the long name.
        const std::string encoded = read_file(send + "/holiday_.p01");
        const CliResult r = run_cli({"holiday_.err"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("has lost its header"), npos) << r.output;
        EXPECT_NE(r.output.find("'holiday_.p01' written again for it."), npos) << r.output;
        EXPECT_TRUE(read_file(send + "/holiday_.p01") == encoded);
        deliver("holiday_.p01");
        deliver("holiday_.cor");
        for (int k = 1; k <= 0xff && file_exists(send + "/holiday_.c" + hex2(k)); k++) deliver("holiday_.c" + hex2(k));
        const CliResult done = run_cli({"holiday_"}, recv);
        EXPECT_EQ(done.exit_code, 0) << done.output;
        EXPECT_TRUE(read_file(recv + "/" + name) == original);
        EXPECT_EQ(file_mtime(recv + "/" + name), ORIGINAL_TIME);
    }
}

// Every line arrived, but the extended-filename line or the stop line (the
// only one of a one-part file) did not: the file is restored at once under
// what is known, and its metafile stays with a report that lists no line.
// The sender answers with part 1 again (the name) or a correction file
// without records (the time), and the receiver renames or re-times the file.
TEST_F(CliRoundTrips, ANameOrTimeLostWhereEveryLineArrivedComesBack) {
    const std::string name = "Holiday Photos 2026.zip";
    struct Case {
        const char *what;
        bool lose_name, lose_time;
        bool change_copy;  // the file under its 8.3 name changed meanwhile
    } cases[] = {{"name lost", true, false, false},
                 {"time lost", false, true, false},
                 {"name and time lost", true, true, false},
                 {"name lost, the 8.3 copy changed meanwhile", true, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_dirs(c.what);
        encode(3000, name);  // one part
        edit(recv + "/holiday_.kav", [&](Lines &l) {
            if (c.lose_time) {
                ASSERT_EQ(l.back().compare(0, 8, " stop_KV"), 0);
                l.pop_back();
            }
            if (c.lose_name) l.erase(l.begin() + 1);
        });
        const std::string first_name = c.lose_name ? "holiday_.zip" : name;
        const CliResult decoded = run_cli({"holiday_"}, recv);
        ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
        EXPECT_TRUE(read_file(recv + "/" + first_name) == original);
        EXPECT_NE(decoded.output.find("did not arrive: 'holiday_.kmf' keeps the file's lines"), npos)
            << decoded.output;
        const std::string report = read_file(recv + "/holiday_.err");
        EXPECT_NE(report.find("\r\nFFF\r\n"), npos) << report;
        EXPECT_EQ(report.find(" /Holiday") == npos, c.lose_name) << report;
        EXPECT_EQ(report.find("[0]") != npos, c.lose_time) << report;

        write_file(send + "/holiday_.err", report);
        const CliResult sent = run_cli({"holiday_.err"}, send);
        ASSERT_EQ(sent.exit_code, 0) << sent.output;
        EXPECT_EQ(sent.output.find("'holiday_.kav' written again") != npos, c.lose_name) << sent.output;
        EXPECT_EQ(file_exists(send + "/holiday_.cor"), c.lose_time);
        if (c.lose_time) {
            // The time alone: header, end lines and stamp.
            const Lines cor = lines_of(send + "/holiday_.cor");
            ASSERT_EQ(cor.size(), 5u);
            EXPECT_EQ(cor[2], " P00:");
            EXPECT_EQ(crc_stamp((send + "/holiday_.cor").c_str(), "KAVRO correction:", " P00:\n", STAMP_TEST),
                      RESULT_OK);
            deliver("holiday_.cor");
        }
        if (c.lose_name) deliver("holiday_.kav");
        if (c.change_copy) write_file(recv + "/holiday_.zip", original + "x");

        const CliResult done = run_cli({"holiday_"}, recv);
        EXPECT_EQ(done.exit_code, 0) << done.output;
        EXPECT_TRUE(read_file(recv + "/" + name) == original);
        EXPECT_EQ(file_mtime(recv + "/" + name), ORIGINAL_TIME);
        EXPECT_FALSE(file_exists(recv + "/holiday_.kmf"));
        // The copy under the 8.3 name goes only while it holds the same bytes.
        EXPECT_EQ(file_exists(recv + "/holiday_.zip"), c.change_copy) << list_dir(recv);
    }
}

// Part 1 written again for the lost name comes with its extended-filename
// line damaged beyond repair once more: the metafile stays for the next
// answer, which brings the name.
TEST_F(CliRoundTrips, ALongNameLostTwiceIsAskedForAgain) {
    const std::string name = "Holiday Photos 2026.zip";
    encode(3000, name);
    edit(recv + "/holiday_.kav", [](Lines &l) { l.erase(l.begin() + 1); });
    ASSERT_EQ(run_cli({"holiday_"}, recv).exit_code, 0);
    for (int round = 0; round < 2; round++) {
        write_file(send + "/holiday_.err", read_file(recv + "/holiday_.err"));
        ASSERT_EQ(run_cli({"holiday_.err"}, send).exit_code, 0);
        deliver("holiday_.kav");
        if (round == 0) edit(recv + "/holiday_.kav", [](Lines &l) { l[1] = garbled(garbled(l[1], 5), 9); });
        const CliResult r = run_cli({"holiday_"}, recv);
        if (round == 0) {
            EXPECT_EQ(r.exit_code, 11) << r.output;
            EXPECT_NE(r.output.find("The long name did not arrive again: 'holiday_.err' asks the sender for it once more."),
                      npos)
                << r.output;
            EXPECT_TRUE(file_exists(recv + "/holiday_.kmf"));
            EXPECT_TRUE(read_file(recv + "/holiday_.zip") == original);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(read_file(recv + "/" + name) == original);
            EXPECT_FALSE(file_exists(recv + "/holiday_.zip"));
        }
    }
}

TEST_F(CliRoundTrips, SenderFindsTheOriginalUnderTheNameItWasCutFrom) {
    // The report carries the long name cut to 60 characters, or only the
    // 8.3 name when the extended-filename line was lost: the sender's file
    // of that name and length answers it.
    struct Case {
        std::string name;
        bool lose_long_name;
        std::string restored;
    } cases[] = {
        {std::string(70, 'L') + ".dat", false, std::string(56, 'L') + ".dat"},
        {"Holiday Photos 2026.zip", true, "holiday_.zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir inner;
        send = inner.file("send");
        recv = inner.file("recv");
        make_dir(send);
        make_dir(recv);
        encode(20000, c.name);
        ASSERT_FALSE(file_exists(send + "/" + c.name + ".p01"));
        std::string base = c.restored.substr(0, 8);
        for (char &ch : base) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        edit(recv + "/" + base + ".p02", [](Lines &l) { l.erase(l.begin() + 4); });
        if (c.lose_long_name)
            edit(recv + "/" + base + ".p01", [](Lines &l) { l[1] = garbled(garbled(l[1], 5), 9); });
        ASSERT_EQ(run_cli({base}, recv).exit_code, 11);
        write_file(send + "/" + base + ".err", read_file(recv + "/" + base + ".err"));
        const CliResult r = run_cli({base + ".err"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("found under the name '" + c.name + "'"), npos) << r.output;
        deliver(base + ".cor");
        EXPECT_EQ(run_cli({base}, recv).exit_code, 0);
        EXPECT_TRUE(read_file(recv + "/" + c.restored) == original);
    }
}

TEST_F(CliRoundTrips, LostLastStopLineTakesTheTimeFromTheCorrectionFile) {
    // The correction file arrives intact, or damaged in a data line (its
    // unchecked header then gives the time only for now), or with a digit
    // of the time lost (the time is no longer well formed: none arrived).
    // Without a time that stands, the file is restored, the metafile stays
    // and the report asks for the time, which the next answer brings.
    // Where the part's stop line came, damaged in its time and in one more
    // place (the decoder cannot read a time from it), that line vouches
    // for the damaged header's time, which then stands.
    enum Damage { NONE, DATA_LINE, TIME_DIGIT_LOST, STOP_LINE_VOUCHES };
    for (Damage damage : {NONE, DATA_LINE, TIME_DIGIT_LOST, STOP_LINE_VOUCHES}) {
        SCOPED_TRACE(damage);
        for (const char *f : {"data.kmf", "data.err", "data.cor", "Data.bin"}) {
            std::remove((recv + "/" + f).c_str());
            std::remove((send + "/" + f).c_str());
        }
        encode(3000);  // one part
        edit(recv + "/data.kav", [&](Lines &l) {
            l.erase(l.begin() + 10);  // a data line
            if (damage == STOP_LINE_VOUCHES) {
                std::string &stop = l.back();
                const size_t open = stop.find('[');
                ASSERT_NE(open, npos);
                stop = garbled(garbled(stop, open + 3), 4);
                return;
            }
            l.pop_back();  // the stop line
            l.pop_back();  // and the last data line
        });
        ASSERT_EQ(receive().exit_code, 11);
        EXPECT_NE(read_file(recv + "/data.err").find("[0]"), npos);
        answer();
        edit(recv + "/data.cor", [&](Lines &l) {
            for (std::string &line : l) {
                if ((damage == DATA_LINE || damage == STOP_LINE_VOUCHES) && line.size() == 69 && line[0] != ' ')
                    line = garbled(line, 30);
                const size_t open = line.find(" [");
                if (damage == TIME_DIGIT_LOST && line.find("KAVRO correction:") != std::string::npos && open != npos)
                    line.erase(open + 3, 1);
            }
        });
        CliResult r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(read_file(recv + "/Data.bin") == original);
        EXPECT_EQ(r.output.find("came only in a damaged correction file: the file has it for now, 'data.kmf' keeps "
                                "the file's lines and 'data.err' asks the sender for the time.") != npos,
                  damage == DATA_LINE)
            << r.output;
        EXPECT_EQ(r.output.find("The file's time did not arrive: 'data.kmf' keeps the file's lines") != npos,
                  damage == TIME_DIGIT_LOST)
            << r.output;
        EXPECT_EQ(r.output.find("a part file's damaged stop line vouches for it.") != npos,
                  damage == STOP_LINE_VOUCHES)
            << r.output;
        if (damage == TIME_DIGIT_LOST) EXPECT_NE(file_mtime(recv + "/Data.bin"), ORIGINAL_TIME);
        else EXPECT_EQ(file_mtime(recv + "/Data.bin"), ORIGINAL_TIME) << r.output;
        const bool kept = damage == DATA_LINE || damage == TIME_DIGIT_LOST;
        EXPECT_EQ(file_exists(recv + "/data.kmf"), kept);
        if (!kept) continue;
        answer();
        r = receive();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(read_file(recv + "/Data.bin") == original);
        EXPECT_EQ(file_mtime(recv + "/Data.bin"), ORIGINAL_TIME) << r.output;
        EXPECT_FALSE(file_exists(recv + "/data.kmf"));
    }
}

}  // namespace
