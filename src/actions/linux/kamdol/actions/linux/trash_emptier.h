// Emptying the user's trash directories, after the freedesktop.org Trash specification.
//
// Emptying a trash removes everything inside its files/ and info/ and its directorysizes
// file, and keeps the trash directory, files/ and info/ themselves. Safety, since this is a
// recursive delete of the user's files:
//  - no symbolic link is followed: a link in the trash is removed as a link, and files/ or
//    info/ being a link leaves that one alone;
//  - everything is reached relative to open directories, never through a path, so a
//    directory swapped for a link midway cannot lead outside;
//  - no mount point is ever looked into, whatever is mounted there: each directory is
//    compared by mount id with its trash before it is entered, so a bind mount of the
//    same filesystem stays as well as another filesystem (kernels before 5.8 tell only
//    the device number, and there a bind mount of the same filesystem is not told apart);
//  - a directory in the trash that denies its owner writing (or reading, or searching) is
//    given those rights before it is emptied, and nothing outside the trash ever is; one
//    that stays, because something in it could not be removed, gets its mode back;
//  - what cannot be removed is kept, with its .trashinfo, and all the rest still goes;
//    the entries that stay in one trash directory are reported in one line, with the
//    first one's path and reason and their number; a .trashinfo whose files/ entry is
//    gone goes too;
//  - files/ or info/ owned by another user is left alone: what is in it is theirs;
//  - a volume that answers what every entry on it would get (read-only, its FUSE server
//    gone) is reported once, by its top directory, and the rest of it is left as it is;
//  - nothing is reported about a file that is not there, whatever its removal answered;
//  - a tree of any depth empties with a bounded number of open descriptors and no
//    recursion, and with fewer when the process runs short of them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "kamdol/actions/linux/trash_locations.h"
#include "kamdol/actions/linux/trash_report.h"

namespace kamdol::actions::trash {

// Empties the trash directory open as `trashFd` (any descriptor of it, O_PATH will do);
// `path` only names it in reports.
EmptyResult emptyTrashDirectory(int trashFd, const std::string& path, const report::Sink& sink);

// Empties the trash directory at `path`; one that does not exist is already empty.
EmptyResult emptyTrashDirectory(const std::string& path, const report::Sink& sink);

// Empties every trash directory of `env` (see forEachTrashDirectory), telling `progress`
// of each location before it is looked at (and leaving out those it refuses), and, while
// file-system calls come back, that the emptying is working.
EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink,
                          const Progress& progress);

// Asked before a trash directory is emptied, with its device and inode: false leaves it, as
// one that another emptier of the same run has taken (reached through another mount of the
// same file system).
using DirectoryClaim = std::function<bool(dev_t device, ino_t inode)>;
EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink,
                          const Progress& progress, const DirectoryClaim& claim);
EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink);

// Empties every trash directory of the user running the program, on every mounted volume,
// reporting failures on standard error. What the program calls; tests never do.
EmptyResult emptyAllTrashOfCurrentUser(const Progress& progress);
EmptyResult emptyAllTrashOfCurrentUser(const Progress& progress, const DirectoryClaim& claim);
EmptyResult emptyAllTrashOfCurrentUser();

}  // namespace kamdol::actions::trash
