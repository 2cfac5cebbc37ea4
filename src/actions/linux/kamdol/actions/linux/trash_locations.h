// Where a user's trash directories are, after the freedesktop.org Trash specification:
// the home trash, and on each mounted volume $topdir/.Trash/$uid and $topdir/.Trash-$uid.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kamdol/actions/linux/mount_table.h"
#include "kamdol/actions/linux/trash_report.h"

namespace kamdol::actions::trash {

// Everything the search depends on, so that it can be pointed at temporary directories.
struct TrashEnvironment {
  uid_t uid = 0;
  std::string home;       // the home directory, where the checks of the home trash start
  std::string homeTrash;  // empty when the user has none
  std::vector<MountPoint> mountPoints;
};

// $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash when XDG_DATA_HOME is unset, empty or
// relative (the XDG Base Directory rules ignore a relative one). Null means unset. Empty
// when neither gives an absolute directory: a relative one would resolve against
// whatever the working directory happens to be.
std::string homeTrashPath(const char* xdgDataHome, const char* home);

// The real user, home and volumes of this process: getuid(), HOME (or the password
// database when HOME is unusable) and XDG_DATA_HOME, /proc/self/mountinfo. A table that
// cannot be read is reported, and only the home trash is left.
TrashEnvironment currentTrashEnvironment(const report::Sink& sink);

// Called with a descriptor of the trash directory (O_PATH: for *at calls and fstat), its
// path, and the volume it is on (its top directory; the home trash's own path for the
// home trash), valid for the duration of the call. False leaves the rest of that volume.
using TrashVisitor =
    std::function<bool(int dirFd, const std::string& path, const std::string& volume)>;

// Calls `visit` once for each trash directory of `env` that passes its checks, the same
// directory (device and inode) only once however many ways lead to it:
//  - the home trash, if it exists, only when it is a directory owned by uid, every
//    directory on the way to it below env.home (below "/" for a trash elsewhere) belongs
//    to uid or to root, and every symbolic link on the way does too;
//  - $topdir/.Trash/$uid, only when $topdir/.Trash is a directory, not a symbolic link,
//    with the sticky bit, and $uid in it is a directory, not a symbolic link;
//  - $topdir/.Trash-$uid, only when it is a directory, not a symbolic link, owned by uid;
//  - on a volume whose mount id is known, only while its top directory is still the root
//    of that mount: otherwise the name leads elsewhere by now, and it is passed over
//    without a report (whatever volume it leads to is looked at as itself).
// The checks are made on the opened descriptors, so what is checked is what is emptied.
// A location that exists but fails a check, or cannot be opened, is reported and skipped;
// one that does not exist, or sits on a volume whose top we cannot look into, is not. A
// volume that answers what every look at it would get (read-only, its server gone) is
// reported once, by its top directory, and left. `beforeLocation`, when set, is called
// with the home trash's path before it is opened and with each volume's top directory
// before anything on that volume is looked at; false leaves that location out. Returns
// the number of locations refused.
std::size_t forEachTrashDirectory(const TrashEnvironment& env, const report::Sink& sink,
                                  const TrashVisitor& visit,
                                  const std::function<bool(const std::string&)>& beforeLocation);
std::size_t forEachTrashDirectory(const TrashEnvironment& env, const report::Sink& sink,
                                  const TrashVisitor& visit);

// The paths forEachTrashDirectory would visit, in that order.
std::vector<std::string> listTrashDirectories(const TrashEnvironment& env,
                                              const report::Sink& sink);

}  // namespace kamdol::actions::trash
