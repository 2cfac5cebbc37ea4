#include "kamdol/countdown/tick.h"

namespace kamdol::countdown {

std::string timeCaption(int tenths) {
  // "あと だいたい " means "about ... left", "秒" seconds.
  std::string caption = kCaptionPrefix;
  caption += "\u3042\u3068 \u3060\u3044\u305f\u3044 ";
  caption += std::to_string(tenths / 10);
  caption += '.';
  caption += std::to_string(tenths % 10);
  caption += "\u79d2";
  return caption;
}

}  // namespace kamdol::countdown
