/*
 * Recovers a group's lost data symbols with one inverse and one forward transform over n
 * positions, where 0..m-1 are recovery rows and the data symbols follow from m. rebuild_group
 * validates the request, marks each position in the workspace's erased array and derives the
 * locator logarithms from those marks. The inverse transform then calls back into
 * fill_group_inputs, which reads and scales the survivors batch by batch. After the derivative
 * step and the forward transform, the wanted positions are divided by the locator's derivative,
 * spare rows are checked, and only then is the output written.
 */
#include "erasure/rebuild_group.h"

#include <cstring>

#include "erasure/field.h"
#include "erasure/kernels.h"
#include "erasure/locator.h"

static_assert(SYMBOL_BYTES == RECOVERY_SYMBOL_BYTES, "one symbol size");

namespace {

constexpr size_t ALIGNMENT = 64;

// Marks in RebuildWorkspace::erased.
constexpr uint8_t KNOWN = 0;
// The numeric order matters: locator_logs takes any nonzero mark as a point of E, and marks of
// LOST_DATA or more select the wanted outputs.
constexpr uint8_t UNKNOWN = 1;    // lost or never sent recovery row, not wanted
constexpr uint8_t LOST_DATA = 2;  // wanted: the output
constexpr uint8_t CHECK_ROW = 3;  // wanted: compared with the row read

// Strict order also rules out duplicates, so list lengths can be added up as numbers of distinct
// lost symbols. An empty list may be null.
bool strictly_ascending_below(const int32_t *values, int32_t count, int32_t limit) {
    if (count < 0 || (count > 0 && values == nullptr)) return false;
    for (int32_t i = 0; i < count; i++) {
        if (values[i] < 0 || values[i] >= limit) return false;
        if (i > 0 && values[i] <= values[i - 1]) return false;
    }
    return true;
}

uint8_t *aligned_symbols(RebuildWorkspace *workspace, uint32_t count) {
    const size_t size = static_cast<size_t>(count) * WORK_SYMBOL_BYTES + ALIGNMENT;
    if (workspace->symbols_size < size) {
        workspace->symbols.reset(new uint8_t[size]);
        workspace->symbols_size = size;
    }
    uint8_t *base = workspace->symbols.get();
    // The spare ALIGNMENT bytes leave room for this shift: a base 16 past a boundary moves on by
    // 48, an aligned one by 0.
    return base + (ALIGNMENT - reinterpret_cast<uintptr_t>(base) % ALIGNMENT) % ALIGNMENT;
}

// The values an inverse transform of a group starts from: each survivor
// times e at its point, 0 elsewhere.
struct GroupInputs {
    const GroupSymbolSource *source;
    const uint8_t *erased;
    const uint16_t *logs;
    uint32_t m;
    uint32_t used;
    const KernelOps *ops;
    static constexpr uint32_t BATCH = 128;
    const uint8_t *symbols[BATCH];
    uint16_t factors[BATCH];
    uint8_t rows[BATCH][RECOVERY_SYMBOL_BYTES];
    // Cleared at the first survivor that cannot be read, after which fill_one reads nothing more.
    // The callback returns no status, so rebuild_group tests this once the transform is done.
    bool readable;
};

// The symbol at position p (k in the batch), one at a time.
void fill_one(GroupInputs &in, uint32_t p, uint32_t k) {
    const GroupSymbolSource &source = *in.source;
    in.symbols[k] = nullptr;
    in.factors[k] = gf16_exp[in.logs[p]];
    if (p >= in.used || in.erased[p] != KNOWN || !in.readable) return;
    const int32_t index = static_cast<int32_t>(p < in.m ? p : p - in.m);
    if (p < in.m) {
        if (source.read_recovery(source.context, index, in.rows[k])) in.symbols[k] = in.rows[k];
    } else if (source.data_at) {
        // Copied: the next symbol asked for may move the source's lines.
        const uint8_t *at = source.data_at(source.context, index);
        if (at) {
            memcpy(in.rows[k], at, RECOVERY_SYMBOL_BYTES);
            in.symbols[k] = in.rows[k];
        }
    } else if (source.read_data(source.context, index, in.rows[k])) {
        in.symbols[k] = in.rows[k];
    }
    if (!in.symbols[k]) in.readable = false;
}

void fill_group_inputs(void *context, uint32_t begin, uint32_t count, uint8_t *work) {
    GroupInputs &in = *static_cast<GroupInputs *>(context);
    const GroupSymbolSource &source = *in.source;
    for (uint32_t from = begin; from < begin + count; from += GroupInputs::BATCH) {
        const uint32_t to = from + GroupInputs::BATCH < begin + count ? from + GroupInputs::BATCH : begin + count;
        // The data symbols of the batch in one run, where the source has them so.
        const uint32_t run_from = from > in.m ? from : in.m;
        // Clips the batch to the data positions. With m = 64 and used = 100, the batch 0..127
        // gives the run 64..99, which is data symbols 0..35; the other positions go through
        // fill_one.
        const uint32_t run_to = to < in.used ? to : in.used;
        const uint8_t *run = nullptr;
        if (source.data_run && run_from < run_to)
            run = source.data_run(source.context, static_cast<int32_t>(run_from - in.m),
                                  static_cast<int32_t>(run_to - run_from));
        uint32_t p = from;
        if (run) {
            // The run pointer must last until load_scaled_symbols. It does, because fill_one makes
            // no data call beside a run: positions before it are recovery rows, and those after it
            // are at or beyond used.
            for (; p < run_from; p++) fill_one(in, p, p - from);
            for (; p < run_to; p++) {
                const uint32_t k = p - from;
                // A run spans lost symbols too; their bytes are ignored and the null entry yields
                // a zero work symbol.
                in.symbols[k] = in.erased[p] == KNOWN ? run + static_cast<size_t>(p - run_from) * RECOVERY_SYMBOL_BYTES
                                                      : nullptr;
                in.factors[k] = gf16_exp[in.logs[p]];
            }
        }
        for (; p < to; p++) fill_one(in, p, p - from);
        in.ops->load_scaled_symbols(in.symbols, in.factors, to - from,
                                    work + static_cast<size_t>(from - begin) * WORK_SYMBOL_BYTES);
    }
}

}  // namespace

RebuildResult rebuild_group(const RecoveryLayout &layout, int32_t group,
                            const int32_t *lost_data, int32_t lost_data_count,
                            const int32_t *lost_recovery, int32_t lost_recovery_count,
                            const GroupSymbolSource &source, RebuildWorkspace *workspace,
                            uint8_t *rebuilt) {
    if (!valid_recovery_layout(layout) || group < 0 || group >= layout.group_count ||
        workspace == nullptr)
        return RebuildResult::bad_request;
    const int32_t data_count = group_data_count(layout, group);
    const int32_t row_count = group_recovery_count(layout, group);
    if (!strictly_ascending_below(lost_data, lost_data_count, data_count) ||
        !strictly_ascending_below(lost_recovery, lost_recovery_count, row_count))
        return RebuildResult::bad_request;
    if (lost_data_count + lost_recovery_count > row_count) return RebuildResult::too_many_lost;
    // Tested before the output and source pointers, so those may be null when no data symbol is
    // lost.
    if (lost_data_count == 0) return RebuildResult::rebuilt;
    if (rebuilt == nullptr || (source.read_data == nullptr && source.data_at == nullptr) ||
        source.read_recovery == nullptr)
        return RebuildResult::bad_request;
    init_erasure_tables();

    const uint32_t m = 1u << layout.chunk_log;
    const int log_n = group_transform_log(layout, group);
    const uint32_t n = 1u << log_n;
    const uint32_t used = m + static_cast<uint32_t>(data_count);

    std::vector<uint8_t> &erased = workspace->erased;
    erased.assign(n, KNOWN);
    for (uint32_t p = static_cast<uint32_t>(row_count); p < m; p++) erased[p] = UNKNOWN;
    for (int32_t i = 0; i < lost_recovery_count; i++) erased[lost_recovery[i]] = UNKNOWN;
    for (int32_t i = 0; i < lost_data_count; i++) erased[m + lost_data[i]] = LOST_DATA;
    // Exactly K_q symbols are used: as many surviving rows as data symbols
    // are lost; the rows after those become checks, so that |E| = m.
    int32_t rows_to_use = lost_data_count;
    for (int32_t row = 0; row < row_count; row++)
        if (erased[row] == KNOWN) {
            // Example with m = 8, 6 rows, 2 data symbols and 1 row lost: of the 5 surviving rows
            // the first 2 are used and 3 become checks. E is then 2 unsent + 1 lost + 3 checks + 2
            // data = 8 = m.
            if (rows_to_use > 0)
                rows_to_use--;
            else
                erased[row] = CHECK_ROW;
        }

    workspace->scratch.resize(n);
    workspace->logs.resize(n);
    uint16_t *logs = workspace->logs.data();
    locator_logs(erased.data(), log_n, workspace->scratch.data(), logs);

    // The values of Q = P e (0 on E and beyond the group), filled as the
    // inverse transform reaches them.
    const KernelOps &ops = kernel_ops();
    uint8_t *work = aligned_symbols(workspace, n);
    GroupInputs inputs{&source, erased.data(), logs, m, used, &ops, {}, {}, {}, true};
    ops.inverse_transform_from(work, log_n, 0, used, InverseInputs{fill_group_inputs, &inputs});
    if (!inputs.readable) return RebuildResult::unreadable;
    // Since e is 0 on E, Q is 0 there and Q' reduces to P e', so dividing by e' leaves P.
    ops.add_derivative(work, log_n);
    std::vector<uint32_t> &wanted = workspace->wanted;
    wanted.resize(n + 1);
    wanted[0] = 0;
    // Running count: marks 3, 0, 2 give 0, 1, 1, 2, which rises just at the wanted positions 0 and
    // 2.
    for (uint32_t p = 0; p < n; p++) wanted[p + 1] = wanted[p] + (erased[p] >= LOST_DATA ? 1 : 0);
    ops.forward_transform(work, log_n, 0, WantedOutputs{wanted.data(), 0});

    // P(omega(j)) = (Q + Q')(omega(j)) / e'(omega(j)).
    uint8_t symbol[RECOVERY_SYMBOL_BYTES];
    for (uint32_t p = 0; p < used; p++) {
        if (erased[p] < LOST_DATA) continue;
        uint8_t *value = work + static_cast<size_t>(p) * WORK_SYMBOL_BYTES;
        // Division as multiplication by the inverse: a logarithm of 5 becomes 65530. The outer
        // remainder maps a logarithm of 0 back to exponent 0, a factor of 1.
        ops.multiply_symbols(value, 1, gf16_exp[(FIELD_MODULUS - logs[p]) % FIELD_MODULUS]);
        if (erased[p] != CHECK_ROW) continue;
        uint8_t computed[RECOVERY_SYMBOL_BYTES];
        store_work_symbol(value, computed);
        // First read of this row: the fill step skipped it because its mark is not KNOWN.
        if (!source.read_recovery(source.context, static_cast<int32_t>(p), symbol))
            return RebuildResult::unreadable;
        if (memcmp(computed, symbol, sizeof symbol) != 0) return RebuildResult::inconsistent;
    }

    // Written only after every check row has matched, which keeps the output untouched on failure.
    for (int32_t i = 0; i < lost_data_count; i++)
        store_work_symbol(work + static_cast<size_t>(m + lost_data[i]) * WORK_SYMBOL_BYTES,
                          rebuilt + static_cast<size_t>(i) * RECOVERY_SYMBOL_BYTES);
    return RebuildResult::rebuilt;
}
