// Removing everything below one directory of a trash; not part of the trash interface.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trash_support.h"

namespace kamdol::actions::trash {

// Why a directory that is a mount point, or on another mount than its trash, is not
// looked into.
inline constexpr std::string_view kMountPoint = "is a mount point, left in place";

// Opens the directory `name` inside `parentFd` for reading, never through a symbolic link.
// A directory that denies its owner reading or searching is given those rights first,
// through a descriptor of the directory itself and only while it is on the mount of
// `trash`; its permission bits from before are then stored in `changedMode`. Returns -1
// with errno set on failure.
int openDirectoryIn(int parentFd, const char* name, const DirPlace& trash,
                    std::optional<mode_t>& changedMode);

// The same for the directory already open as `pathFd` (O_PATH will do), whose place is
// `place`: it is opened for reading through that descriptor, and given rights through it,
// so that what the caller checked on `pathFd` is what it gets.
int openDirectoryThrough(int pathFd, const DirPlace& place, const DirPlace& trash,
                         std::optional<mode_t>& changedMode);

// Adds the owner's read, write and search rights to the open directory `fd` when any is
// missing, so that its entries can be listed and unlinked, and stores its permission bits
// from before in `changedMode` unless it already holds them. A failure is left to show up
// when those entries cannot be removed.
void grantOwnerAccess(int fd, mode_t mode, std::optional<mode_t>& changedMode);

// Asked about each entry directly inside the root; true keeps it.
using KeepEntry = std::function<bool(const char* name)>;

// Removes every entry inside the directory open as `rootFd`, but not the directory itself,
// and never looks into a directory that is not on the mount of `trash` (see onMountOf).
// Symbolic links are removed as links. Carries on past anything that cannot be removed;
// each such entry is reported once, under its path below `rootPath`, and its ancestors
// stay without further reports. A directory that stays, and whose rights the walk
// changed, gets its permission bits back.
//
// The walk keeps an explicit stack, so a deep tree costs heap, not call stack, and holds
// a bounded number of descriptors, fewer when the process runs out of them: a directory
// whose descriptor was given up is opened again by name from a still-open ancestor and
// must be the same directory (mount, device and inode) as before, so a directory swapped
// for something else meanwhile is left alone.
void removeContents(int rootFd, const DirPlace& trash, const std::string& rootPath,
                    const KeepEntry& keep, Reporter& reporter);

}  // namespace kamdol::actions::trash
