// The worked examples of docs/formats.md and README.md are output of the
// code: every block marked <!-- example: NAME --> is made again here, by the
// kavro tool on a small transfer or by the codec, and must match the
// document byte for byte. A block marked <!-- input: NAME --> is read from
// the document and fed to the tool. With KAVRO_UPDATE_DOCS=1 in the
// environment the test writes the made blocks into the documents instead.
//
// Blocks show file lines one per line without their CR LF; a byte outside
// 0x20..0x7E is written \xHH and a backslash \\ (see "Notation" in
// docs/formats.md).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// The document's escape notation for one line.
std::string escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A text file as the documents show it: every line must end with CR LF.
std::string shown(const std::string &file) {
    const std::string text = read_file(file);
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << file;
    std::string out;
    for (const std::string &line : split_crlf(text)) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << file << ": a lone CR or LF";
        out += escaped(line) + "\n";
    }
    return out;
}

// Bytes as a dump: offset, sixteen bytes in hex, the printable ones.
std::string dump(const std::string &bytes, size_t offset) {
    std::string out;
    for (size_t row = 0; row < bytes.size(); row += 16) {
        std::string hex_part, text_part;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                unsigned char c = static_cast<unsigned char>(bytes[i]);
                hex_part += hex(c, 2) + " ";
                text_part += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
            } else {
                hex_part += "   ";
            }
        }
        out += hex(static_cast<unsigned>(offset + row), 8) + "  " + hex_part + " " + text_part + "\n";
    }
    return out;
}

CliResult kavro(const std::vector<std::string> &args, const std::string &dir) {
    return run_cli(args, dir);
}

void copy(const std::string &from, const std::string &to) { write_file(to, read_file(from)); }

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::string quoted(const std::string &name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// The transfer that the format examples come from: the sender encodes a
// 169-byte note into two parts of two lines, the receiver loses the second
// data line of part 1, reports it, and the correction file mends it.
const char NOTE_NAME[] = "Field Notes.txt";
const std::string NOTE_TEXT =
    "Day 3: the relay on the ridge passed every line; the valley node dropped two.\n"
    "Ask for a correction file if the error report lists anything at all. -- K.\n"
    "Battery 12.6 V.\n";
const int NOTE_TIME[] = {2026, 3, 14, 15, 9, 26};

struct Transfer {
    std::string root;
    std::map<std::string, std::string> made;  // example name -> text
};

void set_note_time(const std::string &file) {
    set_file_mtime(file, local_time(NOTE_TIME[0], NOTE_TIME[1], NOTE_TIME[2], NOTE_TIME[3],
                                    NOTE_TIME[4], NOTE_TIME[5]));
}

// The marked blocks of one document.
struct Block {
    std::string kind;  // "example" or "input"
    std::string name;
    size_t begin, end;  // the block's text within the document
};

std::vector<Block> blocks_of(const std::string &doc) {
    std::vector<Block> blocks;
    size_t at = 0;
    while ((at = doc.find("<!-- ", at)) != std::string::npos) {
        size_t close = doc.find(" -->\n", at);
        if (close == std::string::npos) break;
        const std::string marker = doc.substr(at + 5, close - at - 5);
        at = close;
        size_t colon = marker.find(": ");
        if (colon == std::string::npos) continue;
        const std::string kind = marker.substr(0, colon);
        if (kind != "example" && kind != "input") continue;
        size_t fence = close + 5;
        EXPECT_EQ(doc.compare(fence, 8, "```text\n"), 0) << marker << ": no text block follows";
        size_t begin = fence + 8;
        size_t end = doc.find("\n```\n", begin - 1);
        if (end == std::string::npos) break;
        blocks.push_back({kind, marker.substr(colon + 2), begin, end + 1});
    }
    return blocks;
}

std::string source_file(const std::string &relative) {
    return std::string(KAVRO_SOURCE_DIR) + "/" + relative;
}

class WorkedExamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        use_utc_time_zone();
        init_crc_table();
        init_decode_table();
        init_code_table();
    }

    ScratchDir dir;

    // Compares (or, with KAVRO_UPDATE_DOCS, writes) the example blocks of
    // a document with the texts made for them.
    void check_document(const std::string &relative, const std::map<std::string, std::string> &made) {
        const std::string path = source_file(relative);
        std::string doc = read_file(path);
        const bool update = getenv("KAVRO_UPDATE_DOCS") != nullptr;
        std::vector<Block> blocks = blocks_of(doc);
        std::map<std::string, int> seen;
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            if (b->kind != "example") continue;
            seen[b->name]++;
            auto it = made.find(b->name);
            if (it == made.end()) {
                ADD_FAILURE() << relative << ": nothing makes the example '" << b->name << "'";
                continue;
            }
            if (update)
                doc.replace(b->begin, b->end - b->begin, it->second);
            else
                EXPECT_EQ(doc.substr(b->begin, b->end - b->begin), it->second)
                    << relative << ", example '" << b->name << "'";
        }
        for (const auto &m : made)
            EXPECT_EQ(seen[m.first], 1) << relative << ": example '" << m.first << "' appears "
                                        << seen[m.first] << " times";
        if (update) write_file(path, doc);
    }

    // The text of an input block of a document.
    static std::string input_block(const std::string &relative, const std::string &name) {
        const std::string doc = read_file(source_file(relative));
        for (const Block &b : blocks_of(doc))
            if (b.kind == "input" && b.name == name) return doc.substr(b.begin, b.end - b.begin);
        ADD_FAILURE() << relative << ": no input block '" << name << "'";
        return std::string();
    }
};

std::string alphabet_table() {
    std::string out;
    for (int row = 0; row < ALPHABET_SIZE; row += 12) {
        char label[16];
        snprintf(label, sizeof label, "%3d-%3d ", row, row + 11);
        out += label;
        for (int d = row; d < row + 12; ++d) {
            std::string cell = escaped(std::string(1, static_cast<char>(code_table[d])));
            out += " " + cell + std::string(5 - cell.size(), ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
    }
    return out;
}

std::string crc_examples() {
    std::string out;
    for (int entry : {0x01, 0x02, 0x10, 0x80, 0xFF})
        out += "crc_table[0x" + hex(static_cast<unsigned>(entry), 2) + "] = 0x" +
               hex(crc_table[entry], 4) + "\n";
    uint16_t r = 0;
    for (char c : std::string("abc")) r = crc_update(r, static_cast<uint8_t>(c));
    out += "register after \"abc\"            = 0x" + hex(r, 4) + "\n";
    r = crc_update(crc_update(r, 0), 0);
    out += "register after \"abc\", 0x00, 0x00 = 0x" + hex(r, 4) + "\n";
    return out;
}

// The first data line of the note, taken apart.
std::string data_line_example() {
    uint8_t block[LINE_DATA_BYTES];
    for (int i = 0; i < LINE_DATA_BYTES; ++i) block[i] = static_cast<uint8_t>(NOTE_TEXT[i]);
    char line[LINE_BUFFER_SIZE];
    encode_data_line(block, 0, line);
    const std::string text(line, LINE_LENGTH);
    std::string out = "block (62 bytes): " + escaped(std::string(NOTE_TEXT, 0, 31)) + "\n";
    out += "                  " + escaped(std::string(NOTE_TEXT, 31, 31)) + "\n";
    out += "values of the first half, digits least significant first:\n";
    for (int k = 0; k < 8; ++k) {
        uint32_t v = 0, scale = 1;
        std::string digits;
        for (int i = 0; i < 4; ++i) {
            uint8_t d = decode_table[static_cast<uint8_t>(text[4 * k + i])];
            v += d * scale;
            scale *= ALPHABET_SIZE;
            digits += " " + std::to_string(d);
        }
        char row[96];
        snprintf(row, sizeof row, "  value %d = 0x%08X = digits%-16s -> %s\n", k, v, digits.c_str(),
                 escaped(text.substr(static_cast<size_t>(4 * k), 4)).c_str());
        out += row;
    }
    int check = 0, number = 0;
    read_data_field(line, check, number);
    const unsigned field = (static_cast<unsigned>(number) << 14) | static_cast<unsigned>(check);
    out += "data check = CRC(positions 0..63) & 0x3FFF = 0x" + hex(compute_data_check(line), 4) + "\n";
    out += "data field = (line 0 << 14) | data check = " + std::to_string(field) + " = digits " +
           std::to_string(field % 216) + " " + std::to_string(field / 216 % 216) + " " +
           std::to_string(field / 46656) + " -> " + escaped(text.substr(64, 3)) + "\n";
    const unsigned lc = compute_line_check(line);
    out += "line check = CRC(positions 66 down to 0) & 0x7FFF = 0x" + hex(lc, 4) + " = digits " +
           std::to_string(lc % 216) + " " + std::to_string(lc / 216) + " -> " +
           escaped(text.substr(67, 2)) + "\n";
    EXPECT_EQ(static_cast<unsigned>(read_line_check(line)), lc);
    out += "line: " + escaped(text) + "\n";
    return out;
}

// The header check of a start line, taken apart.
std::string header_check_example(const std::string &start_line) {
    std::vector<char> line(start_line.begin(), start_line.end());
    line.resize(LINE_BUFFER_SIZE + 1, '\0');
    const int m = find_header_marker(line.data());
    EXPECT_EQ(m, HEADER_MARKER_POSITION);
    uint16_t r = crc_block(reinterpret_cast<const uint8_t *>(line.data()), m + 4);
    EXPECT_EQ(header_check(line.data(), false), 1);
    std::string out = "marker at position " + std::to_string(m) + "; CRC(positions 0.." +
                      std::to_string(m + 3) + ") = 0x" + hex(r, 4) + " = " + std::to_string(r) +
                      "\n";
    out += std::to_string(r) + " mod 216 = " + std::to_string(r % 216) + " -> " +
           escaped(std::string(1, line[static_cast<size_t>(m + 4)])) + " at position " +
           std::to_string(m + 4) + "\n";
    return out;
}

// The stamped region of a text file as the CRC sees it, and the stamp.
std::string stamp_example(const std::string &file) {
    const Lines lines = split_crlf(read_file(file));
    std::string out;
    uint16_t crc = 0;
    bool inside = false;
    std::string stamp;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!inside && lines[i].compare(0, 2, "KA") == 0) inside = true;
        if (!inside) continue;
        for (char c : lines[i]) crc = crc_update(crc, static_cast<uint8_t>(c));
        crc = crc_update(crc, '\n');
        out += "fed: " + escaped(lines[i]) + "\\n\n";
        if (lines[i] == "00" || lines[i] == " P00:") {
            stamp = i + 1 < lines.size() ? lines[i + 1] : "";
            break;
        }
    }
    out += "CRC = 0x" + hex(crc, 4) + ", stamp line: CRC " + hex(crc, 4) + "\n";
    EXPECT_EQ(stamp, "CRC " + hex(crc, 4)) << file << ": the tool's stamp differs";
    return out;
}

// The index info block at the end of a metafile.
std::string index_info_example(const std::string &metafile, size_t length) {
    const std::string bytes = read_file(metafile);
    EXPECT_GT(bytes.size(), length);
    return dump(bytes.substr(length), length);
}

}  // namespace

TEST_F(WorkedExamples, FormatsDocumentShowsWhatTheCodeWrites) {
    std::map<std::string, std::string> made;
    made["alphabet"] = alphabet_table();
    made["crc"] = crc_examples();
    made["data-line"] = data_line_example();

    // Sender: encode the note in parts of two lines.
    make_dir("sender");
    make_dir("receiver");
    write_file(std::string("sender/") + NOTE_NAME, NOTE_TEXT);
    set_note_time(std::string("sender/") + NOTE_NAME);
    ASSERT_EQ(kavro({NOTE_NAME, "-s", "2"}, "sender").exit_code, 0);
    ASSERT_EQ(list_dir("sender"), "Field Notes.txt field_no.p01 field_no.p02");
    made["part-1"] = shown("sender/field_no.p01");
    made["part-2"] = shown("sender/field_no.p02");
    made["header-check"] = header_check_example(split_crlf(read_file("sender/field_no.p01"))[0]);

    // Receiver: the second data line of part 1 is lost on the way.
    copy("sender/field_no.p01", "receiver/field_no.p01");
    copy("sender/field_no.p02", "receiver/field_no.p02");
    damage_part("receiver/field_no.p01", {1});
    ASSERT_EQ(kavro({"field_no"}, "receiver").exit_code, 11);
    made["error-report"] = shown("receiver/field_no.err");
    made["crc-stamp"] = stamp_example("receiver/field_no.err");
    made["index-info"] = index_info_example("receiver/field_no.kmf", NOTE_TEXT.size());

    // Sender: the correction file for the report.
    copy("receiver/field_no.err", "sender/field_no.err");
    ASSERT_EQ(kavro({"field_no.err"}, "sender").exit_code, 0);
    made["correction-file"] = shown("sender/field_no.cor");
    made["correction-stamp"] = stamp_example("sender/field_no.cor");

    // Receiver: the correction file completes the note.
    copy("sender/field_no.cor", "receiver/field_no.cor");
    ASSERT_EQ(kavro({"field_no"}, "receiver").exit_code, 0);
    EXPECT_EQ(read_file(std::string("receiver/") + NOTE_NAME), NOTE_TEXT);

    // File lists of the encoder and of the automatic mode.
    make_dir("lists");
    make_dir("lists/in");
    write_file(std::string("lists/") + NOTE_NAME, NOTE_TEXT);
    ASSERT_EQ(kavro({NOTE_NAME, "-s", "2", "-#"}, "lists").exit_code, 0);
    const std::string encoder_list = shown("lists/kavro.fls");
    copy("lists/field_no.p01", "lists/in/field_no.p01");
    copy("lists/field_no.p02", "lists/in/field_no.p02");
    ASSERT_EQ(kavro({"field_no", "-#"}, "lists/in").exit_code, 0);
    made["file-list"] = "after encoding:  " + encoder_list + "after decoding:  " +
                        shown("lists/in/kavro.fls");

    // Upload decoration from the format file of the document.
    make_dir("upload");
    write_file(std::string("upload/") + NOTE_NAME, NOTE_TEXT);
    set_note_time(std::string("upload/") + NOTE_NAME);
    write_file("upload/upload.def", input_block("docs/formats.md", "upload.def"));
    ASSERT_EQ(kavro({NOTE_NAME, "-s", "2", "-tb", "upload.def"}, "upload").exit_code, 0);
    made["decorated-part"] = shown("upload/field_no.p02");

    // Names of a long file name's series.
    make_dir("names");
    write_file("names/Holiday Photos 2026.zip", random_bytes(30000, 26));
    ASSERT_EQ(kavro({"Holiday Photos 2026.zip"}, "names").exit_code, 0);
    const Lines first = split_crlf(read_file("names/holiday_.p01"));
    made["series-names"] = list_dir("names") + "\n" + escaped(first[0]) + "\n" +
                           escaped(first[1]) + "\n";

    check_document("docs/formats.md", made);
}

// The README's walk through one transfer: what each side types and which
// files appear and go.
TEST_F(WorkedExamples, ReadmeTransferShowsTheNamesTheToolUses) {
    const std::string file = "Holiday Photos 2026.zip";
    make_dir("sender");
    make_dir("receiver");
    write_file("sender/" + file, random_bytes(30000, 26));
    std::string out;
    auto step = [&](const std::string &side, const std::vector<std::string> &args,
                    const std::string &shown_command, int expected) {
        const std::set<std::string> before = names_in(side);
        CliResult r = kavro(args, side);
        EXPECT_EQ(r.exit_code, expected) << shown_command << "\n" << r.output;
        const std::set<std::string> after = names_in(side);
        std::string added, gone;
        for (const std::string &name : after)
            if (!before.count(name)) added += " " + quoted(name);
        for (const std::string &name : before)
            if (!after.count(name)) gone += " " + quoted(name);
        out += side + "$ " + shown_command + "\n";
        out += "    result " + std::to_string(r.exit_code);
        if (!added.empty()) out += ", new:" + added;
        if (!gone.empty()) out += ", gone:" + gone;
        out += "\n";
    };
    auto carry = [&](const std::string &from, const std::string &to, const std::string &name) {
        copy(from + "/" + name, to + "/" + name);
    };

    step("sender", {file}, "kavro " + quoted(file), 0);
    for (const char *part : {"holiday_.p01", "holiday_.p02", "holiday_.p03", "holiday_.p04"})
        carry("sender", "receiver", part);
    damage_part("receiver/holiday_.p02", {4, 5});
    out += "(the parts travel; two lines of part 2 are lost on the way)\n";
    step("receiver", {"holiday_"}, "kavro holiday_", 11);
    carry("receiver", "sender", "holiday_.err");
    out += "(holiday_.err travels back)\n";
    step("sender", {"holiday_.err"}, "kavro holiday_.err", 0);
    carry("sender", "receiver", "holiday_.cor");
    out += "(holiday_.cor travels)\n";
    step("receiver", {"holiday_", "-k"}, "kavro holiday_ -k", 0);
    EXPECT_EQ(read_file("receiver/" + file), read_file("sender/" + file));

    check_document("README.md", {{"transfer", out}});
}
