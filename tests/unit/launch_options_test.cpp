#include "kamdol/countdown/launch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kamdol/toolkit/command_line.h"

namespace kamdol::countdown {
namespace {

struct OptionsCase {
  const char* commandLine;  // a raw line, split as the program's own would be
  std::int32_t seconds;
  bool trash;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  *os << "[" << c.commandLine << "]";
}

class LaunchOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(LaunchOptionsTest, ReadsTheFirstTwoArguments) {
  const auto& c = GetParam();
  const auto options =
      readLaunchOptions(toolkit::splitCommandLine(std::string_view(c.commandLine)));
  EXPECT_EQ(options.waitSeconds, c.seconds) << c.commandLine;
  EXPECT_EQ(options.trashClearFlag, c.trash) << c.commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchOptionsTest,
    testing::Values(
        OptionsCase{"kamdol", 10, false}, OptionsCase{"kamdol T", 10, true},
        OptionsCase{"kamdol 30 T", 30, true}, OptionsCase{"kamdol T 30", 30, true},
        OptionsCase{"kamdol 30 t", 30, true}, OptionsCase{"kamdol t 30", 30, true},
        OptionsCase{"kamdol T T", 10, true},
        // only the whole argument counts as the switch
        OptionsCase{"kamdol -T", 10, false}, OptionsCase{"kamdol /t", 10, false},
        OptionsCase{"kamdol TT", 10, false}, OptionsCase{"kamdol \"T \"", 10, false},
        // a word first falls back to the second argument, then to 10
        OptionsCase{"kamdol soon 20", 20, false}, OptionsCase{"kamdol soon later", 10, false},
        OptionsCase{"kamdol 500", 500, false}, OptionsCase{"kamdol 501", 10, false},
        OptionsCase{"kamdol 600", 10, false},
        // a count too large is replaced, not skipped in favour of the second argument
        OptionsCase{"kamdol 600 30", 10, false}, OptionsCase{"kamdol 0", 0, false},
        OptionsCase{"kamdol \" 30\"", 30, false}, OptionsCase{"kamdol \"30 \"", 10, false},
        OptionsCase{"kamdol \"\t30\"", 10, false}, OptionsCase{"kamdol 030", 30, false},
        OptionsCase{"kamdol \"\" 30 T", 30, true}, OptionsCase{"kamdol 12 34 T", 12, false},
        OptionsCase{"kamdol $1E T", 30, true}, OptionsCase{"kamdol 2147483647", 10, false},
        OptionsCase{"kamdol 2147483648 7", 7, false},
        // a negative count is never an immediate shutdown
        OptionsCase{"kamdol -1", 10, false}, OptionsCase{"kamdol -2147483648 T", 10, true},
        OptionsCase{"kamdol $FFFFFFFF", 10, false}, OptionsCase{"kamdol -5 20", 10, false}));

TEST(LaunchOptionsTest, CharactersOutsideAsciiAreNeitherDigitsNorTheSwitch) {
  // Full-width digits and a full-width T, in UTF-8.
  EXPECT_EQ(readLaunchOptions("\xEF\xBC\x93\xEF\xBC\x90", "").waitSeconds, 10);
  EXPECT_FALSE(readLaunchOptions("\xEF\xBC\xB4", "").trashClearFlag);
}

}  // namespace
}  // namespace kamdol::countdown
