#pragma once
// The implementations this machine can run, for tests that repeat a check
// on each, and a guard that restores the automatic choice afterwards.

#include <string>
#include <vector>

#include "erasure/kernels.h"

inline std::vector<ErasureKernel> available_kernels() {
    std::vector<ErasureKernel> kernels;
    for (ErasureKernel k : {ErasureKernel::scalar, ErasureKernel::ssse3, ErasureKernel::avx2})
        if (erasure_kernel_available(k)) kernels.push_back(k);
    return kernels;
}

inline std::string kernel_name(ErasureKernel k) {
    switch (k) {
    case ErasureKernel::scalar: return "scalar";
    case ErasureKernel::ssse3: return "ssse3";
    case ErasureKernel::avx2: return "avx2";
    }
    return "?";
}

class KernelGuard {
public:
    KernelGuard() : saved_(selected_erasure_kernel()) {}
    ~KernelGuard() { select_erasure_kernel(saved_); }
    KernelGuard(const KernelGuard &) = delete;
    KernelGuard &operator=(const KernelGuard &) = delete;

private:
    ErasureKernel saved_;
};
