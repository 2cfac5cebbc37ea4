// Removing everything below one directory of a trash; not part of the trash interface.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "trash_support.h"

namespace kamdol::actions::trash {

// Why a directory on another device than its trash is not looked into.
inline constexpr std::string_view kOtherFilesystem =
    "another filesystem is mounted here, left in place";

// Opens the directory `name` inside `parentFd` for reading, never through a symbolic link.
// A directory that denies its owner reading or searching is given those rights first,
// through a descriptor of the directory itself and only while it is on device `dev`.
// Returns -1 with errno set on failure.
int openDirectoryIn(int parentFd, const char* name, dev_t dev);

// Adds the owner's read, write and search rights to the open directory `fd` when any is
// missing, so that its entries can be listed and unlinked. A failure is left to show up
// when those entries cannot be removed.
void grantOwnerAccess(int fd, mode_t mode);

// Asked about each entry directly inside the root; true keeps it.
using KeepEntry = std::function<bool(const char* name)>;

// Removes every entry inside the directory open as `rootFd`, but not the directory itself,
// and never anything on another device than `dev`. Symbolic links are removed as links.
// Carries on past anything that cannot be removed; each such entry is reported once,
// under its path below `rootPath`, and its ancestors stay without further reports.
//
// The walk keeps an explicit stack, so a deep tree costs heap, not call stack, and holds
// a bounded number of descriptors: a directory whose descriptor was given up is opened
// again by name from a still-open ancestor and must be the same directory (device and
// inode) as before, so a directory swapped for something else meanwhile is left alone.
void removeContents(int rootFd, dev_t dev, const std::string& rootPath, const KeepEntry& keep,
                    Reporter& reporter);

}  // namespace kamdol::actions::trash
