// Temporary directory trees for the trash tests, and ways to run a check in a child process
// (as another user, in a private mount namespace, or with a lower descriptor limit)
// without touching the process that runs the tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kamdol/actions/linux/trash_report.h"
#include "reported_lines.h"
#include "temp_dir.h"

namespace kamdol::actions::trash::testing {

using kamdol::testing::ReportedLines;
using kamdol::testing::TempDir;

// Each of these throws std::system_error on failure, which fails the test that called it.
void makeDir(const std::string& path, mode_t mode = 0755);
void writeFile(const std::string& path, std::string_view content = "x");
void makeLink(const std::string& target, const std::string& path);
void setMode(const std::string& path, mode_t mode);

bool exists(const std::string& path);    // without following a final link
mode_t modeOf(const std::string& path);  // permission bits, without following
std::string readFile(const std::string& path);
std::vector<std::string> entriesOf(const std::string& dir);  // sorted, without . and ..

// A trash directory with empty files/ and info/.
void makeTrash(const std::string& trash);
// files/<name> as a small file and info/<name>.trashinfo (when that name fits).
void trashFile(const std::string& trash, const std::string& name);
// info/<name>.trashinfo alone, for an item that is already in files/.
void writeInfo(const std::string& trash, const std::string& name);

// `depth` nested directories named "d" below `dir`, with a file "f" in each; built with
// descriptors, as the path of the deepest one is far longer than PATH_MAX.
void makeDeepTree(const std::string& dir, int depth);

// The number of this process's open descriptors.
int openDescriptorCount();
// A descriptor limit (RLIMIT_NOFILE) that leaves this process room for exactly `free`
// more descriptors, counting the unused numbers below the open ones.
int limitLeavingFree(int free);

// Runs `check` in a forked child and returns its exit status (128 + signal when it died
// of one). The child reports its own failures on standard error.
int runInChild(const std::function<int()>& check);

// Exit status of a child that could not set up what its check needs.
inline constexpr int kChildSkipped = 77;

// Root empties a directory whatever its permissions say and never needs the rights the
// emptier grants, so checks about permissions run as the unprivileged user "nobody" when
// the tests run as root: giveToNobody hands the tree at `root` over to that user, and
// runAsNobody runs `check` in a child that has become it. Run by anyone else, both leave
// things as they are and the check runs here.
inline constexpr uid_t kNobody = 65534;
void giveToNobody(const std::string& root);
int runAsNobody(const std::function<int()>& check);

// For checks inside a child: prints `what` on standard error when `ok` is false.
bool childCheck(bool ok, std::string_view what);

}  // namespace kamdol::actions::trash::testing
