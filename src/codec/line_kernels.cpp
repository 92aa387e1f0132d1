/*
 * Keeps the one kernel table in use, which line_kernels() and codec_path() read through active().
 * The first call picks the AVX2 path when build and processor both offer it, otherwise the
 * portable one. set_codec_path() later replaces path and table together, or leaves both as they
 * were.
 */
#include "codec/line_kernels.h"

#include "codec/line_shape.h"

const LineKernels PORTABLE_LINE_KERNELS = {portable_encode_line, portable_encode_lines,
                                           portable_decode_block, portable_checks,
                                           portable_data_check, portable_decode_intact};

namespace {

bool processor_has_x86_kernels() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Needed before __builtin_cpu_supports in case a static initializer gets here before the
    // runtime's own setup has run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

const LineKernels *kernels_of(CodecPath path) {
    // Null covers both a processor lacking the instructions and a build whose x86_line_kernels()
    // is null.
    if (path == CODEC_X86_AVX2) return processor_has_x86_kernels() ? x86_line_kernels() : nullptr;
    return &PORTABLE_LINE_KERNELS;
}

struct Active {
    CodecPath path;
    const LineKernels *kernels;
};

Active &active() {
    static Active a = [] {
        if (const LineKernels *k = kernels_of(CODEC_X86_AVX2)) return Active{CODEC_X86_AVX2, k};
        return Active{CODEC_PORTABLE, &PORTABLE_LINE_KERNELS};
    }();
    return a;
}

}  // namespace

bool codec_path_available(CodecPath path) { return kernels_of(path) != nullptr; }

CodecPath codec_path() { return active().path; }

bool set_codec_path(CodecPath path) {
    const LineKernels *k = kernels_of(path);
    if (!k) return false;
    active() = Active{path, k};
    return true;
}

const char *codec_path_name(CodecPath path) {
    return path == CODEC_X86_AVX2 ? "x86 AVX2+PCLMUL" : "portable";
}

const LineKernels &line_kernels() { return *active().kernels; }
