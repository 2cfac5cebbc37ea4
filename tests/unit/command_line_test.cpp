#include "kamdol/toolkit/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kamdol::toolkit {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << "[" << c.line << "]";
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsLikeTheLauncher) {
  EXPECT_EQ(splitCommandLine(std::string_view(GetParam().line)), GetParam().expected)
      << "line: [" << GetParam().line << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    testing::Values(
        SplitCase{"", {}}, SplitCase{"   ", {}}, SplitCase{"kamdol", {"kamdol"}},
        SplitCase{"kamdol 30 T", {"kamdol", "30", "T"}},
        // every code from 1 to 32 separates, not just blank and tab
        SplitCase{"kamdol\t30\x01T\x1f\r\n", {"kamdol", "30", "T"}},
        SplitCase{"\"C:\\Program Files\\kamdol.exe\" 30", {"C:\\Program Files\\kamdol.exe", "30"}},
        // quotes are dropped wherever they stand; separators inside belong to the argument
        SplitCase{"k \" 30\"", {"k", " 30"}}, SplitCase{"k \"30 \"", {"k", "30 "}},
        SplitCase{"k \"\t30\"", {"k", "\t30"}}, SplitCase{"k 3\"0 4\"5", {"k", "30 45"}},
        // an empty quoted argument does not count, also several of them, also glued on
        SplitCase{"k \"\" 30", {"k", "30"}}, SplitCase{"k \"\"\"\" 30 T", {"k", "30", "T"}},
        SplitCase{"k \"\"30", {"k", "30"}}, SplitCase{"k 30 \"\"", {"k", "30"}},
        // a quote left open runs to the end of the line
        SplitCase{"k \"30 T", {"k", "30 T"}}, SplitCase{"k 30 \"", {"k", "30"}},
        // a pair of quotes inside an argument is just an empty stretch
        SplitCase{"k a\"\"b", {"k", "ab"}},
        // no backslash escapes
        SplitCase{"k \\\"30\\\" x", {"k", "\\30\\", "x"}}));

TEST(SplitTest, NulEndsTheLine) {
  const std::string line("k 30\0T", 6);
  EXPECT_EQ(splitCommandLine(std::string_view(line)), (Args{"k", "30"}));
}

TEST(SplitTest, Utf16KeepsCharactersOutsideAscii) {
  const auto args = splitCommandLine(std::u16string_view(u"k \"\" \"\u65e5 \u672c\" 30"));
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], u"\u65e5 \u672c");
  EXPECT_EQ(args[2], u"30");
}

TEST(ArgvTest, DropsEmptyArgumentsButKeepsTheProgramPath) {
  const char* argv[] = {"", "", "30", "", "T"};
  EXPECT_EQ(argumentsFromArgv(5, argv), (Args{"", "30", "T"}));
  EXPECT_TRUE(argumentsFromArgv(0, nullptr).empty());
}

}  // namespace
}  // namespace kamdol::toolkit
