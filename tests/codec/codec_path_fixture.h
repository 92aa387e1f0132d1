#pragma once
// Suites whose every test runs once on each codec path: the portable
// kernels and the vector ones (skipped where the processor lacks them).
// The path in use before is put back after each test.

#include <gtest/gtest.h>

#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_kernels.h"

class OnEveryCodecPath : public ::testing::TestWithParam<CodecPath> {
protected:
    void SetUp() override {
        init_crc_table();
        init_decode_table();
        init_code_table();
        if (!set_codec_path(GetParam())) GTEST_SKIP() << codec_path_name(GetParam()) << " not available";
    }
    void TearDown() override { set_codec_path(default_path_); }

private:
    CodecPath default_path_ = codec_path();
};

inline std::string codec_path_test_name(const ::testing::TestParamInfo<CodecPath> &info) {
    return info.param == CODEC_PORTABLE ? "Portable" : "X86Avx2";
}

#define INSTANTIATE_ON_EVERY_CODEC_PATH(suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(EveryPath, suite, ::testing::Values(CODEC_PORTABLE, CODEC_X86_AVX2), \
                             codec_path_test_name)
