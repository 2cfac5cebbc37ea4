// The title the countdown should show, spelled out byte by byte rather than built by the
// code under test.
#pragma once

#include <string>

namespace kamdol::fakes {

// "K a m d o l ... あと だいたい " + time + "秒", in UTF-8.
inline std::string expectedTimeCaption(const char* time) {
  return std::string(
             "K a m d o l ... \xE3\x81\x82\xE3\x81\xA8 "
             "\xE3\x81\xA0\xE3\x81\x84\xE3\x81\x9F\xE3\x81\x84 ") +
         time + "\xE7\xA7\x92";
}

}  // namespace kamdol::fakes
