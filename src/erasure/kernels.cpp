/*
 * Decides at run time which table of transform functions the process uses. A kernel is accepted
 * only if the build supplies its table and the processor has its instructions; the accepted table
 * and its kind are stored together, and kernel_ops makes a default choice on first use if nothing
 * was selected before.
 */
#include "erasure/kernels.h"

namespace {

const KernelOps *active = nullptr;
ErasureKernel active_kind = ErasureKernel::scalar;

bool processor_has(ErasureKernel kernel) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    switch (kernel) {
    case ErasureKernel::scalar: return true;
    case ErasureKernel::ssse3: return __builtin_cpu_supports("ssse3");
    case ErasureKernel::avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return kernel == ErasureKernel::scalar;
#endif
}

const KernelOps *ops_of(ErasureKernel kernel) {
    switch (kernel) {
    case ErasureKernel::scalar: return &scalar_kernel_ops;
    case ErasureKernel::ssse3: return ssse3_kernel_ops;
    case ErasureKernel::avx2: return avx2_kernel_ops;
    }
    return nullptr;
}

}  // namespace

bool erasure_kernel_available(ErasureKernel kernel) {
    return ops_of(kernel) != nullptr && processor_has(kernel);
}

bool select_erasure_kernel(ErasureKernel kernel) {
    if (!erasure_kernel_available(kernel)) return false;
    active = ops_of(kernel);
    active_kind = kernel;
    return true;
}

ErasureKernel selected_erasure_kernel() {
    // Called for its side effect: until a choice is made, active_kind still reads scalar whatever
    // the default turns out to be.
    kernel_ops();
    return active_kind;
}

const KernelOps &kernel_ops() {
    if (!active) {
        const ErasureKernel order[] = {ErasureKernel::avx2, ErasureKernel::ssse3,
                                       ErasureKernel::scalar};
        for (ErasureKernel kernel : order)
            if (select_erasure_kernel(kernel)) break;
    }
    // Not null here: scalar ends the order and is accepted on every processor.
    return *active;
}
