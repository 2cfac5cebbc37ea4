// A temporary directory for a test: made fresh, removed with all it holds.
#pragma once

#include <string>
#include <string_view>

namespace kamdol::testing {

// A directory made with mkdtemp under $TMPDIR (or /tmp), removed with everything in it at
// the end, however deep the tree and whatever rights the test left on it. A directory that
// cannot be made throws std::system_error, which fails the test that wanted it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace kamdol::testing
