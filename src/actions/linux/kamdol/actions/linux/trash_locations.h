// Where a user's trash directories are, after the freedesktop.org Trash specification:
// the home trash, and on each mounted volume $topdir/.Trash/$uid and $topdir/.Trash-$uid.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kamdol/actions/linux/trash_report.h"

namespace kamdol::actions::trash {

// Everything the search depends on, so that it can be pointed at temporary directories.
struct TrashEnvironment {
  uid_t uid = 0;
  std::string homeTrash;  // empty when the user has none
  std::vector<std::string> mountPoints;
};

// $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash when XDG_DATA_HOME is unset, empty or
// relative (the XDG Base Directory rules ignore a relative one). Null means unset. Empty
// when neither gives an absolute directory: a relative one would resolve against
// whatever the working directory happens to be.
std::string homeTrashPath(const char* xdgDataHome, const char* home);

// The real user, home and volumes of this process: getuid(), XDG_DATA_HOME or HOME (or
// the password database when HOME is unusable), /proc/self/mountinfo. A table that
// cannot be read is reported, and only the home trash is left.
TrashEnvironment currentTrashEnvironment(const ErrorSink& sink);

// Called with a descriptor of the trash directory (O_PATH: for *at calls and fstat) and
// its path, valid for the duration of the call.
using TrashVisitor = std::function<void(int dirFd, const std::string& path)>;

// Calls `visit` once for each trash directory of `env` that passes its checks, the same
// directory (device and inode) only once however many ways lead to it:
//  - the home trash, if it exists;
//  - $topdir/.Trash/$uid, only when $topdir/.Trash is a directory, not a symbolic link,
//    with the sticky bit, and $uid in it is a directory, not a symbolic link;
//  - $topdir/.Trash-$uid, only when it is a directory, not a symbolic link, owned by uid.
// The checks are made on the opened descriptors, so what is checked is what is emptied.
// A location that exists but fails a check, or cannot be opened, is reported and skipped;
// one that does not exist, or sits on a volume whose top we cannot look into, is not.
// `beforeLocation`, when set, is called with the home trash's path before it is opened
// and with each volume's top directory before anything on that volume is looked at.
// Returns the number of lines reported.
std::size_t forEachTrashDirectory(const TrashEnvironment& env, const ErrorSink& sink,
                                  const TrashVisitor& visit,
                                  const std::function<void(const std::string&)>& beforeLocation);
std::size_t forEachTrashDirectory(const TrashEnvironment& env, const ErrorSink& sink,
                                  const TrashVisitor& visit);

// The paths forEachTrashDirectory would visit, in that order.
std::vector<std::string> listTrashDirectories(const TrashEnvironment& env, const ErrorSink& sink);

}  // namespace kamdol::actions::trash
