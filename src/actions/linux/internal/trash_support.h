// Small helpers shared by the trash code; not part of its interface.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// True for an answer that can say something about the whole volume rather than about one
// entry. When the trash location or folder itself gives it, every entry there would get it
// too, and the volume is left at once. When one entry inside gives it, only the volume or
// the folder can tell whether it is theirs (scopeOfEntryError): a FUSE server, an overlay
// or a security module may well answer it for that one entry alone.
inline bool isVolumeWide(int err) {
  switch (err) {
    case EROFS:      // mounted read-only
    case ENOTCONN:   // a FUSE server that has gone
    case ENODEV:     // a device that has gone
    case ESHUTDOWN:  // a network file system taken down
    case EHOSTDOWN:  // ... or whose server cannot be reached
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Whose an entry's error is: the entry's own, or that of the folder (files/ or info/) or
// volume holding it, where every other entry would get it too.
enum class ErrorScope { entry, folder, volume };

// The folder open as `folderFd` (any descriptor of it) failing as a whole with an answer
// about the volume: opened again and read, it must answer so itself. A folder that opens
// and reads leaves the entry's error to the entry.
inline bool folderFailsAsVolume(int folderFd) {
  UniqueFd again(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again) {
    return isVolumeWide(errno);
  }
  const int fd = again.release();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  errno = 0;
  const bool failed = readdir(dir) == nullptr && isVolumeWide(errno);
  closedir(dir);
  return failed;
}

// `err` answered a call about one entry inside the folder open as `folderFd`. The folder
// or the volume is given up only when it says so itself:
//  - EROFS: the volume is mounted read-only (statvfs: ST_RDONLY);
//  - EACCES: this process may not write or search in the folder itself;
//  - ENOTCONN and the other answers of a volume that has gone (isVolumeWide): the folder
//    itself, opened again and read, fails the same way.
// Otherwise the error is the entry's, and only that entry stays.
inline ErrorScope scopeOfEntryError(int folderFd, int err) {
  if (err == EROFS) {
    struct statvfs volume {};
    return fstatvfs(folderFd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0 ? ErrorScope::volume
                                                                                : ErrorScope::entry;
  }
  if (err == EACCES) {
    if (faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0) {
      return ErrorScope::entry;
    }
    if (errno == EACCES) {
      return ErrorScope::folder;
    }
    return isVolumeWide(errno) && folderFailsAsVolume(folderFd) ? ErrorScope::volume
                                                                : ErrorScope::entry;
  }
  if (isVolumeWide(err)) {
    return folderFailsAsVolume(folderFd) ? ErrorScope::volume : ErrorScope::entry;
  }
  return ErrorScope::entry;
}

// The monotonic clock at the kernel tick's resolution: read from the vDSO without a system
// call, cheap enough to be read after every file-system call.
inline std::chrono::milliseconds coarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::milliseconds(static_cast<std::int64_t>(now.tv_sec) * 1000 +
                                   now.tv_nsec / 1'000'000);
}

// Tells Progress::working while file-system calls come back, at most once every
// kProgressInterval over the whole run, the first time after one interval.
class ProgressPacer {
 public:
  explicit ProgressPacer(const Progress& progress)
      : working_(progress.working ? &progress.working : nullptr),
        lastTold_(working_ != nullptr ? coarseNow() : std::chrono::milliseconds{}) {}
  ProgressPacer(const ProgressPacer&) = delete;
  ProgressPacer& operator=(const ProgressPacer&) = delete;

  // A call has come back; `removed` entries are gone so far.
  void alive(std::size_t removed) {
    if (working_ != nullptr) {
      const std::chrono::milliseconds now = coarseNow();
      if (now - lastTold_ >= kProgressInterval) {
        lastTold_ = now;
        (*working_)(removed);
      }
    }
  }

 private:
  const std::function<void(std::size_t)>* working_;
  std::chrono::milliseconds lastTold_;
};

// Counts what was done in one trash directory (or one search of the trash locations),
// tells the progress while file-system calls come back, and reports what fails:
//  - a location not used, or a folder of the trash left, at once, one line each;
//  - a volume-wide answer (isVolumeWide) of a location or folder itself, or of an entry
//    when the volume says so too (scopeOfEntryError), once, naming `volume`, and from then
//    on the walk stops (leaving() is true) and the rest of that volume is left;
//  - entries that stay summed: one line at finish(), with the first entry's path and
//    reason and how many stayed in all.
class Reporter {
 public:
  explicit Reporter(const report::Sink& sink) : sink_(sink) {}
  Reporter(const report::Sink& sink, std::string volume)
      : sink_(sink), volume_(std::move(volume)) {}
  // `volume` names the volume in a volume-wide report; `removedBefore` is what earlier
  // trash directories of the same run removed, for the count told to `pacer` (if any).
  Reporter(const report::Sink& sink, ProgressPacer* pacer, std::string volume,
           std::size_t removedBefore)
      : sink_(sink), pacer_(pacer), volume_(std::move(volume)), removedBefore_(removedBefore) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() { finish(); }

  // A file-system call has come back, whatever it answered.
  void alive() {
    if (pacer_ != nullptr) {
      pacer_->alive(removedBefore_ + result_.removed);
    }
  }
  void removed() {
    ++result_.removed;
    alive();
  }

  // A location that is not used, or a part of the trash left alone: one line now.
  void refuse(std::string_view path, std::string_view reason) {
    ++result_.failed;
    alive();
    write(failureLine(path, reason));
  }
  void refuse(std::string_view path, int err) {
    if (isVolumeWide(err)) {
      leaveVolume(err);
    } else {
      refuse(path, errnoText(err));
    }
  }

  // An entry that stays, for the summed line.
  void fail(std::string_view path, std::string_view reason) {
    ++result_.failed;
    alive();
    if (stayed_++ == 0) {
      firstPath_ = path;
      firstReason_ = reason;
    }
  }
  void fail(std::string_view path, int err) {
    if (isVolumeWide(err)) {
      leaveVolume(err);
    } else {
      fail(path, errnoText(err));
    }
  }

  // One entry inside the folder open as `folderFd` answered `err`: it stays, for the summed
  // line, unless the volume says that the answer is its own (scopeOfEntryError).
  void failEntry(int folderFd, std::string_view path, int err) {
    if (isVolumeWide(err) && scopeOfEntryError(folderFd, err) == ErrorScope::volume) {
      leaveVolume(err);
    } else {
      fail(path, errnoText(err));
    }
  }

  // The volume answered `err`, which every entry on it would get: one line, and the walk
  // ends.
  void leaveVolume(int err) {
    if (!volumeLeft_) {
      volumeLeft_ = true;
      refuse(volume_, errnoText(err) + ", trash left as it is");
    }
  }
  // A folder of the trash (files/ or info/) refuses what every entry in it would need: one
  // line naming the folder, and its walk ends; resume() lets the next folder be walked.
  void leaveFolder(std::string_view path, int err) {
    if (!folderLeft_) {
      folderLeft_ = true;
      refuse(path, errnoText(err) + ", left as it is");
    }
  }
  void resume() { folderLeft_ = false; }
  bool leaving() const { return volumeLeft_ || folderLeft_; }
  bool volumeLeft() const { return volumeLeft_; }

  // Writes the summed line of the entries that stayed, if any.
  void finish() {
    if (stayed_ == 0) {
      return;
    }
    std::string reason = std::move(firstReason_);
    if (stayed_ > 1) {
      reason += " (the first of " + std::to_string(stayed_) + " entries left in place)";
    }
    write(failureLine(firstPath_, reason));
    stayed_ = 0;
  }

  const EmptyResult& result() const { return result_; }

 private:
  void write(const std::string& line) const {
    if (sink_) {
      sink_(line);
    }
  }

  const report::Sink& sink_;
  ProgressPacer* pacer_ = nullptr;
  std::string volume_;
  std::size_t removedBefore_ = 0;
  EmptyResult result_;
  std::size_t stayed_ = 0;
  std::string firstPath_;
  std::string firstReason_;
  bool volumeLeft_ = false;
  bool folderLeft_ = false;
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
