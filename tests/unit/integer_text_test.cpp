#include "kamdol/countdown/integer_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace kamdol::countdown {
namespace {

struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << "[" << c.text << "]";
}

class ReadIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ReadIntegerTest, ReadsTheWholeString) {
  EXPECT_EQ(readInteger(GetParam().text), GetParam().expected) << "[" << GetParam().text << "]";
}

constexpr std::optional<std::int32_t> kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Decimal, ReadIntegerTest,
                         testing::Values(IntegerCase{"0", 0}, IntegerCase{"30", 30},
                                         IntegerCase{"030", 30}, IntegerCase{"+5", 5},
                                         IntegerCase{"-5", -5}, IntegerCase{"-0", 0},
                                         IntegerCase{" 30", 30}, IntegerCase{"   -7", -7},
                                         IntegerCase{"2147483647", 2147483647},
                                         IntegerCase{"-2147483648", -2147483647 - 1},
                                         IntegerCase{"00000000000000000042", 42}));

INSTANTIATE_TEST_SUITE_P(
    NotANumber, ReadIntegerTest,
    testing::Values(IntegerCase{"", kNone}, IntegerCase{" ", kNone}, IntegerCase{"+", kNone},
                    IntegerCase{"-", kNone}, IntegerCase{"30 ", kNone}, IntegerCase{"\t30", kNone},
                    IntegerCase{"3 0", kNone}, IntegerCase{"- 3", kNone}, IntegerCase{"+-3", kNone},
                    IntegerCase{"T", kNone}, IntegerCase{"abc", kNone}, IntegerCase{"30s", kNone},
                    IntegerCase{"1e3", kNone}, IntegerCase{"2147483648", kNone},
                    IntegerCase{"-2147483649", kNone}, IntegerCase{"99999999999999999999", kNone}));

INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, ReadIntegerTest,
    testing::Values(IntegerCase{"$1E", 30}, IntegerCase{"x1e", 30}, IntegerCase{"X1E", 30},
                    IntegerCase{"0x1e", 30}, IntegerCase{"0X1E", 30}, IntegerCase{" $10", 16},
                    // the sign has no effect on a hexadecimal form
                    IntegerCase{"-$10", 16}, IntegerCase{"+0x10", 16},
                    // eight significant digits, taken as a two's-complement pattern
                    IntegerCase{"$7FFFFFFF", 2147483647}, IntegerCase{"$FFFFFFFF", -1},
                    IntegerCase{"$80000000", -2147483647 - 1}, IntegerCase{"$00000000FFFFFFFF", -1},
                    IntegerCase{"$100000000", kNone}, IntegerCase{"$", kNone},
                    IntegerCase{"0x", kNone}, IntegerCase{"$1G", kNone}, IntegerCase{"$1 ", kNone},
                    IntegerCase{"$ 1", kNone}, IntegerCase{"0$1", kNone},
                    IntegerCase{"00x1", kNone}));

}  // namespace
}  // namespace kamdol::countdown
