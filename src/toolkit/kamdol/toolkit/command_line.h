// Splitting a raw command line into arguments: what Backend::arguments hands over, and so
// what Application::paramStr reads.
//
// The rules, applied to the whole line (the first item is the program path):
//  - every character with a code from 1 to 32 separates arguments;
//  - a double quote opens or closes a quoted stretch, inside which separators belong to
//    the argument; the quotes themselves are dropped and an open quote runs to the end;
//  - at the start of an argument every pair of double quotes is skipped, so an empty
//    quoted argument does not count as an argument;
//  - a backslash is an ordinary character.
// These are not CommandLineToArgvW's rules, which treat backslashes and doubled quotes
// differently; the Windows build reads GetCommandLineW through this instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kamdol::toolkit {

namespace detail {

template <class CharT>
constexpr bool isSeparator(CharT c) {
  const auto code = static_cast<unsigned long>(c);
  return code >= 1 && code <= 32;
}

// Reads one argument from `line` starting at `pos`; leaves `pos` behind it.
template <class CharT>
std::basic_string<CharT> nextArgument(std::basic_string_view<CharT> line, std::size_t& pos) {
  const auto quote = static_cast<CharT>('"');
  const auto at = [&](std::size_t i) { return i < line.size() ? line[i] : CharT{}; };
  for (;;) {
    while (pos < line.size() && isSeparator(line[pos])) {
      ++pos;
    }
    if (at(pos) == quote && at(pos + 1) == quote) {
      pos += 2;
    } else {
      break;
    }
  }
  std::basic_string<CharT> arg;
  while (pos < line.size() && at(pos) != CharT{} && !isSeparator(line[pos])) {
    if (line[pos] == quote) {
      ++pos;
      while (pos < line.size() && line[pos] != CharT{} && line[pos] != quote) {
        arg.push_back(line[pos++]);
      }
      if (pos < line.size() && line[pos] == quote) {
        ++pos;
      }
    } else {
      arg.push_back(line[pos++]);
    }
  }
  return arg;
}

}  // namespace detail

// All arguments of `line`, the program path first. A NUL character ends the line.
// Splitting stops at the first argument that reads empty, which can only happen at the
// end of the line (an open quote with nothing behind it).
template <class CharT>
std::vector<std::basic_string<CharT>> splitCommandLine(std::basic_string_view<CharT> line) {
  std::vector<std::basic_string<CharT>> args;
  std::size_t pos = 0;
  for (;;) {
    auto arg = detail::nextArgument(line, pos);
    if (arg.empty()) {
      return args;
    }
    args.push_back(std::move(arg));
  }
}

// Arguments that arrive already split (argv on Linux): the empty ones are dropped, as
// splitting a raw line never yields one, so both builds see the same arguments.
std::vector<std::string> argumentsFromArgv(int argc, const char* const* argv);

}  // namespace kamdol::toolkit
