// How single-character damage fares under the line acceptance rule: a
// large random sample of data lines, each with one character lost, garbled
// (to any byte but the line end) or added at a random position, handed to
// accept_data_line. Prints how many come back exactly, how many are left
// missing (two repairs explain the damage, or none), and how many would be
// wrong (must be 0). With --literal N the first N lines are also repaired by
// the first-accepted literal search, to show what it got wrong.
//
// Usage: kavro_repair_census [lines] [seed] [--literal N] [--damages K]
// (--damages: K independent damages per line instead of one; wrong lines are
// then the residual risk of lines damaged in several places)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"
#include "rebuild_line_reference.h"

int main(int argc, char **argv) {
    long lines = 1000000;
    unsigned seed = 1;
    long literal = 0;
    int damages = 1;
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--literal") == 0 && i + 1 < argc) literal = atol(argv[++i]);
        else if (strcmp(argv[i], "--damages") == 0 && i + 1 < argc) damages = atoi(argv[++i]);
        else if (positional++ == 0) lines = atol(argv[i]);
        else seed = static_cast<unsigned>(atol(argv[i]));
    }
    init_crc_table();
    init_decode_table();
    init_code_table();
    if (damages < 1) damages = 1;
    std::mt19937 rng(seed);
    long exact = 0, missing = 0, wrong = 0, literal_wrong = 0, literal_missing = 0;
    for (long n = 0; n < lines; n++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        char original[96];
        encode_data_line(block, static_cast<int>(rng() % 512), original);
        std::string text(original, LINE_LENGTH);
        auto other = [&](char not_this) {
            for (;;) {
                char c = static_cast<char>(rng() % 255 + 1);
                if (c != '\n' && c != '\r' && c != not_this) return c;
            }
        };
        for (int d = 0; d < damages; d++) {
            const int kind = static_cast<int>(rng() % 3);
            if (kind == 0) text.erase(rng() % text.size(), 1);
            else if (kind == 1) {
                const size_t p = rng() % text.size();
                text[p] = other(text[p]);
            } else {
                text.insert(rng() % (text.size() + 1), 1, other(0));
            }
        }
        char buffer[96] = {};
        memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\n';
        char copy[96];
        memcpy(copy, buffer, sizeof copy);
        if (line_usable(accept_data_line(buffer))) {
            if (memcmp(buffer, original, LINE_LENGTH) == 0) exact++;
            else wrong++;
        } else {
            missing++;
        }
        if (n < literal) {
            if (reference_rebuild_line(copy, 0)) {
                if (memcmp(copy, original, LINE_LENGTH) != 0) literal_wrong++;
            } else {
                literal_missing++;
            }
        }
    }
    printf("%ld lines with %d damage%s each (seed %u): %ld restored exactly, %ld left missing (%.1f per 100,000), "
           "%ld wrong\n",
           lines, damages, damages == 1 ? "" : "s", seed, exact, missing, 100000.0 * static_cast<double>(missing) / static_cast<double>(lines),
           wrong);
    if (literal > 0)
        printf("first-accepted literal search on the first %ld: %ld wrong (%.1f per 100,000), "
               "%ld left missing\n",
               literal, literal_wrong, 100000.0 * static_cast<double>(literal_wrong) / static_cast<double>(literal),
               literal_missing);
    // One damage must never give a wrong line; several may, rarely.
    return wrong == 0 || damages > 1 ? 0 : 1;
}
