#include "kamdol/report/outside_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace kamdol::report {
namespace {

struct EscapeCase {
  const char* label;
  std::string text;
  std::string line;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.label;
}

class OutsideTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(OutsideTextTest, EscapesWhatCouldSplitTheLineOrSteerATerminal) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(outsideText(c.text), c.line);
  std::string line = "head: ";
  appendOutsideText(line, c.text);
  EXPECT_EQ(line, "head: " + c.line);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideTextTest,
    ::testing::Values(EscapeCase{"plainAscii", "/media/usb/.Trash-1000", "/media/usb/.Trash-1000"},
                      EscapeCase{"empty", "", ""},
                      EscapeCase{"japaneseKept", "ごみ箱/写真 2024.jpg", "ごみ箱/写真 2024.jpg"},
                      EscapeCase{"otherScriptsKept", "Ünïcødé Ελληνικά العربية 한국어 😀",
                                 "Ünïcødé Ελληνικά العربية 한국어 😀"},
                      EscapeCase{"lineEnds", "a\nkamdol: forged\r", "a\\012kamdol: forged\\015"},
                      EscapeCase{"everyC0AndDel", "\x01\x08\t\x1b[2J\x1f\x7f"s,
                                 "\\001\\010\\011\\033[2J\\037\\177"},
                      EscapeCase{"nul", "a\0b"s, "a\\000b"},
                      EscapeCase{"backslash", "back\\slash", "back\\134slash"},
                      EscapeCase{"c1AsUtf8",
                                 "x\xc2\x9b"
                                 "31mred\xc2\x85y\xc2\x80\xc2\x9f",
                                 "x\\302\\23331mred\\302\\205y\\302\\200\\302\\237"},
                      EscapeCase{"c1AsRawByte",
                                 "x\x9b"
                                 "31m\x85",
                                 "x\\23331m\\205"},
                      EscapeCase{"latin1AfterC1Kept", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
                      EscapeCase{"lineAndParagraphSeparators", "a\u2028b\u2029c",
                                 "a\\342\\200\\250b\\342\\200\\251c"},
                      EscapeCase{"neighboursOfTheSeparatorsKept", "\u2027\u202a", "\u2027\u202a"},
                      EscapeCase{"strayContinuationByte", "a\x80z", "a\\200z"},
                      EscapeCase{"truncatedSequenceThenAscii",
                                 "\xe3\x81"
                                 "a",
                                 "\\343\\201a"},
                      EscapeCase{"truncatedAtTheEnd", "\xe3\x81", "\\343\\201"},
                      EscapeCase{"overlongSlash", "\xc0\xaf", "\\300\\257"},
                      EscapeCase{"overlongThreeBytes", "\xe0\x80\xaf", "\\340\\200\\257"},
                      EscapeCase{"surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
                      EscapeCase{"aboveTheLastCodePoint", "\xf4\x90\x80\x80",
                                 "\\364\\220\\200\\200"},
                      EscapeCase{"leadWithoutItsEndBeforeValidText", "\xe3ご", "\\343ご"},
                      EscapeCase{"lastCodePointKept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"}),
    [](const ::testing::TestParamInfo<EscapeCase>& p) { return p.param.label; });

// Whatever the bytes, the result is one line of printable ASCII and valid UTF-8 without
// controls: every byte value alone, and each after a lead byte that wants more.
TEST(OutsideTextTest, NoByteValueReachesTheLineUnescapedWhereItCouldControl) {
  for (int value = 0; value < 256; ++value) {
    for (const std::string& text :
         {std::string(1, static_cast<char>(value)), "\xe3"s + static_cast<char>(value),
          "\xc2"s + static_cast<char>(value)}) {
      const std::string line = outsideText(text);
      for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "value " << value;
      }
      EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << "value " << value;
      if (value >= 0x80 && text.size() == 1) {
        EXPECT_NE(line, text) << "a lone byte " << value << " is never valid UTF-8";
      }
    }
  }
}

}  // namespace
}  // namespace kamdol::report
