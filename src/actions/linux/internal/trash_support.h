// Small helpers shared by the trash code; not part of its interface.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kamdol/actions/linux/trash_report.h"
#include "unique_fd.h"

namespace kamdol::actions::trash {

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
// Owns one directory stream and, with it, the descriptor it reads.
using DirStream = std::unique_ptr<DIR, CloseDir>;

// A stream reading the directory open as `fd`, which then belongs to the stream. Null when
// `fd` holds no descriptor, and null with errno set, `fd` still holding it, when fdopendir
// fails.
inline DirStream streamOf(UniqueFd& fd) {
  DirStream dir(fd ? fdopendir(fd.get()) : nullptr);
  if (dir) {
    (void)fd.release();
  }
  return dir;
}

// Where a directory is: its filesystem, its mount and whether it is the root of one, as
// statx(2) tells them (STATX_MNT_ID and STATX_ATTR_MOUNT_ROOT, Linux 5.8). A bind mount of
// a directory of the same filesystem has the same device number, so only the mount tells
// it apart. On an older kernel only the device number is known.
struct DirPlace {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // file type and permission bits
  uid_t uid = 0;
  std::uint64_t mountId = 0;
  bool knowsMountId = false;
  bool mountRoot = false;
};

// Fills `place` for `name` inside `dirFd`, or for `dirFd` itself when `name` is empty,
// without following a final link and without setting off an automount. False with errno
// set on failure.
inline bool placeOf(int dirFd, const char* name, DirPlace& place) {
  const bool self = name[0] == '\0';
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
  struct statx stx {};
  if (statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID,
            &stx) == 0) {
    place.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    place.ino = static_cast<ino_t>(stx.stx_ino);
    place.mode = stx.stx_mode;
    place.uid = stx.stx_uid;
    place.knowsMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
    place.mountId = place.knowsMountId ? stx.stx_mnt_id : 0;
    place.mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
  }
  // ENOSYS before Linux 4.11; EPERM where a container's seccomp filter predates statx.
  if (errno != ENOSYS && errno != EPERM) {
    return false;
  }
  struct stat st {};
  if (fstatat(dirFd, name, &st, flags) != 0) {
    return false;
  }
  place = DirPlace{st.st_dev, st.st_ino, st.st_mode, st.st_uid};
  return true;
}

// True when the directory at `dir` is on the very mount of `trash` and no mount point:
// looking into it cannot lead onto another filesystem, nor through a bind mount to
// another place of the same one.
inline bool onMountOf(const DirPlace& dir, const DirPlace& trash) {
  if (dir.dev != trash.dev || dir.mountRoot) {
    return false;
  }
  return !dir.knowsMountId || !trash.knowsMountId || dir.mountId == trash.mountId;
}

inline std::string errnoText(int err) {
  return std::system_category().message(err);
}

// Removals between two calls of Progress::removed.
inline constexpr std::size_t kProgressBatch = 1000;

// Counts what was done and hands each failure to the sink as one line.
class Reporter {
 public:
  explicit Reporter(const ErrorSink& sink) : sink_(sink) {}
  // Also tells `progress` after every kProgressBatch removals, with the count so far
  // starting at `removedBefore` (what earlier trash directories of the same run removed).
  Reporter(const ErrorSink& sink, const Progress& progress, std::size_t removedBefore)
      : sink_(sink),
        onRemoved_(progress.removed ? &progress.removed : nullptr),
        removedBefore_(removedBefore) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void removed() {
    ++result_.removed;
    if (onRemoved_ != nullptr && ++unreported_ == kProgressBatch) {
      flushProgress();
    }
  }
  // Tells the progress of removals not yet told, as when one trash directory is done.
  void flushProgress() {
    if (onRemoved_ != nullptr && unreported_ != 0) {
      unreported_ = 0;
      (*onRemoved_)(removedBefore_ + result_.removed);
    }
  }
  void fail(std::string_view path, std::string_view reason) {
    ++result_.failed;
    if (sink_) {
      sink_(failureLine(path, reason));
    }
  }
  void fail(std::string_view path, int err) { fail(path, errnoText(err)); }

  const EmptyResult& result() const { return result_; }

 private:
  const ErrorSink& sink_;
  const std::function<void(std::size_t)>* onRemoved_ = nullptr;
  std::size_t removedBefore_ = 0;
  std::size_t unreported_ = 0;
  EmptyResult result_;
};

// `parent` + "/" + `name`, without doubling the slash of "/".
inline std::string joinPath(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

}  // namespace kamdol::actions::trash
