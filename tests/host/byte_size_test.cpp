// Sizes for limits as users write them: bytes, K, M and G (binary multiples); anything else is
// not a size.
#include "host/byte_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fmres::host {
namespace {

// Runs a table of texts through parse_byte_size and compares whole optionals, so a refused text
// has to come back as nothing and not as zero.
struct SizeCase {
  std::string text;
  std::optional<uint64_t> bytes;
};

class ByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTest, ParsesBytesAndBinarySuffixes) {
  EXPECT_EQ(parse_byte_size(GetParam().text), GetParam().bytes) << GetParam().text;
}

// The refusals sit right at the edge of 64 bits: 18446744073709551616 is 2^64, and 17179869184G is
// 2^34 * 2^30, again 2^64, so the suffix's multiplication needs an overflow check as well as the
// digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteSizeTest,
    ::testing::Values(
        SizeCase{"0", 0}, SizeCase{"4096", 4096}, SizeCase{"640K", 655360},
        SizeCase{"640k", 655360}, SizeCase{"3M", 3145728}, SizeCase{"1G", 1073741824},
        SizeCase{"16g", uint64_t{16} << 30}, SizeCase{"18446744073709551615", UINT64_MAX},
        SizeCase{"18446744073709551616", std::nullopt}, SizeCase{"17179869184G", std::nullopt},
        SizeCase{"", std::nullopt}, SizeCase{"G", std::nullopt}, SizeCase{"1.5G", std::nullopt},
        SizeCase{"-1", std::nullopt}, SizeCase{"1T", std::nullopt}, SizeCase{"1 G", std::nullopt},
        SizeCase{"1GB", std::nullopt}, SizeCase{"1KiB", 1024}, SizeCase{"2GiB", uint64_t{2} << 30}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return "case" + std::to_string(p.index); });

}  // namespace
}  // namespace fmres::host
