#include "tree_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kamdol::actions::trash {

namespace {

// At most this many directories of one walk are open at a time, fewer once the process
// has run out of descriptors.
constexpr std::size_t kMaxOpenDirectories = 64;
// The walk needs its root, the directory it reads, and one between to come back through.
constexpr std::size_t kFewestOpenDirectories = 3;
// The deepest open directories are never given up: the walk goes back to them next.
constexpr std::size_t kRecentKeptOpen = 16;
static_assert(kMaxOpenDirectories > kRecentKeptOpen + 1);
// Files of one directory are unlinked in batches of up to this many entries (or name bytes),
// in inode order: on filesystems that list a directory in hash order, such as ext4, that
// visits the inode table in one sweep instead of at random.
constexpr std::size_t kBatchEntries = 16384;
constexpr std::size_t kBatchNameBytes = std::size_t{1} << 20;

constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 07777;

constexpr std::string_view kChanged = "replaced while being emptied, left in place";

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool outOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE;
}

// Gives the directory open as `fd` back the permission bits the walk took from it.
void restoreMode(int fd, const std::optional<mode_t>& changedMode) {
  if (changedMode) {
    (void)fchmod(fd, *changedMode);
  }
}

struct Frame {
  std::string name;  // the directory's name in its parent; empty for the root
  DirPlace place;
  DirStream dir;                      // null while given up to save descriptors
  std::optional<mode_t> changedMode;  // the permission bits before the walk added rights
  bool somethingStayed = false;
  // A listed file turned out to be a directory when it was unlinked: read the directory
  // again once it is through, to empty that one too.
  bool readAgain = false;
  bool readTwice = false;
  // Entries that could not be removed. A directory opened again is read from its start,
  // and these must not be tried (and reported) a second time.
  std::unordered_set<std::string> stayed;
};

class TreeRemover {
 public:
  TreeRemover(const DirPlace& trash, const std::string& rootPath, const KeepEntry& keep,
              Reporter& reporter)
      : trash_(trash), rootPath_(rootPath), keep_(keep), reporter_(reporter) {}
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;

  void run(int rootFd);

 private:
  void visit(const char* name, unsigned char type, ino_t ino);
  void unlinkBatch();
  void unlinkEntry(const char* name);
  void descend(const char* name);
  void leave();
  bool reopenTop();
  bool reopenThroughDotDot(int childFd);
  void abandonFrom(std::size_t index, int err, std::string_view reason);
  void giveUpDescriptors();
  bool giveUpOldest();
  // Calls `open` (which returns a descriptor or -1 with errno) again after giving up the
  // oldest open directories, for as long as the process is out of descriptors.
  template <typename Open>
  int openWithRoom(const Open& open) {
    int fd = open();
    while (fd < 0 && outOfDescriptors(errno) && giveUpOldest()) {
      fd = open();
    }
    return fd;
  }
  void entryFailed(std::size_t index, const char* name, std::string_view reason);
  // `unlinking`: `err` answered the unlinking of the entry, not a look at it.
  void entryFailed(std::size_t index, const char* name, int err, bool unlinking = false);
  void restoreOpenModes();
  std::string pathOf(std::size_t index) const;
  int fdOf(std::size_t index) const { return dirfd(stack_[index].dir.get()); }
  std::size_t topIndex() const { return stack_.size() - 1; }

  const DirPlace& trash_;
  const std::string& rootPath_;
  const KeepEntry& keep_;
  Reporter& reporter_;
  std::vector<Frame> stack_;
  std::vector<std::size_t> open_;  // indices of the frames holding a descriptor, ascending
  std::size_t maxOpen_ = kMaxOpenDirectories;

  // Files of the top directory listed but not yet unlinked: inode and offset of the name
  // in batchNames_, where each name ends with a NUL.
  struct Batched {
    ino_t ino;
    std::size_t name;
  };
  std::vector<Batched> batch_;
  std::string batchNames_;
};

void TreeRemover::run(int rootFd) {
  // A descriptor of our own, so the listing starts at the beginning whatever the caller
  // did with `rootFd`.
  UniqueFd fd(openat(rootFd, ".", kReadFlags));
  DirPlace place;
  if (!fd || !placeOf(fd.get(), "", place)) {
    reporter_.fail(rootPath_, errno);
    return;
  }
  DirStream dir = streamOf(fd);
  if (dir == nullptr) {
    reporter_.fail(rootPath_, errno);
    return;
  }
  Frame root;
  root.place = place;
  root.dir = std::move(dir);
  stack_.push_back(std::move(root));
  open_.push_back(0);

  while (!stack_.empty() && !reporter_.leaving()) {
    if (stack_.back().dir == nullptr && !reopenTop()) {
      continue;
    }
    errno = 0;
    const dirent* entry = readdir(stack_.back().dir.get());
    reporter_.alive();
    if (entry == nullptr) {
      const int err = errno;
      unlinkBatch();
      Frame& top = stack_.back();
      if (err != 0) {
        // The root failing is its folder failing; a directory below it is one entry.
        if (topIndex() == 0) {
          reporter_.fail(rootPath_, err);
        } else {
          reporter_.failEntry(fdOf(0), pathOf(topIndex()), err);
        }
        top.somethingStayed = true;
      } else if (top.readAgain) {
        top.readAgain = false;
        top.readTwice = true;
        rewinddir(top.dir.get());
        continue;
      }
      leave();
    } else if (!isDotOrDotDot(entry->d_name)) {
      visit(entry->d_name, entry->d_type, entry->d_ino);
    }
  }
  if (reporter_.leaving()) {
    // Given up midway: what stays open stays as it was found.
    batch_.clear();
    batchNames_.clear();
    restoreOpenModes();
  }
}

void TreeRemover::restoreOpenModes() {
  for (const Frame& frame : stack_) {
    if (frame.dir != nullptr) {
      restoreMode(dirfd(frame.dir.get()), frame.changedMode);
    }
  }
}

void TreeRemover::visit(const char* name, unsigned char type, ino_t ino) {
  const std::size_t top = topIndex();
  const Frame& frame = stack_[top];
  if (!frame.stayed.empty() && frame.stayed.count(name) != 0) {
    return;
  }
  if (top == 0 && keep_ && keep_(name)) {
    return;
  }
  if (type != DT_DIR && type != DT_UNKNOWN) {
    batch_.push_back({ino, batchNames_.size()});
    batchNames_.append(name);
    batchNames_.push_back('\0');
    if (batch_.size() >= kBatchEntries || batchNames_.size() >= kBatchNameBytes) {
      unlinkBatch();
    }
    return;
  }
  // The batch belongs to this directory: it goes before the walk moves into another.
  unlinkBatch();
  DirPlace place;
  const bool placed = placeOf(fdOf(top), name, place);
  reporter_.alive();
  if (!placed) {
    if (errno != ENOENT) {
      entryFailed(top, name, errno);
    }
    return;
  }
  if (!S_ISDIR(place.mode)) {
    unlinkEntry(name);
  } else if (!onMountOf(place, trash_)) {
    entryFailed(top, name, kMountPoint);
  } else {
    descend(name);
  }
}

void TreeRemover::unlinkBatch() {
  std::sort(batch_.begin(), batch_.end(),
            [](const Batched& a, const Batched& b) { return a.ino < b.ino; });
  const std::size_t top = topIndex();
  const int fd = fdOf(top);
  for (const Batched& entry : batch_) {
    if (reporter_.leaving()) {
      break;
    }
    const char* name = batchNames_.c_str() + entry.name;
    if (unlinkat(fd, name, 0) == 0) {
      reporter_.removed();
      continue;
    }
    const int err = errno;
    if (err == ENOENT) {
      reporter_.alive();
      continue;
    }
    // Linux answers EISDIR, POSIX allows EPERM, for an entry that has become a directory
    // since it was listed. Reading the directory once more finds it as one; a second time
    // would only mean a filesystem that keeps listing it as something else.
    struct stat st {};
    Frame& frame = stack_[top];
    if ((err == EISDIR || err == EPERM) && !frame.readTwice &&
        fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      frame.readAgain = true;
    } else {
      entryFailed(top, name, err, true);
    }
  }
  batch_.clear();
  batchNames_.clear();
}

void TreeRemover::unlinkEntry(const char* name) {
  if (unlinkat(fdOf(topIndex()), name, 0) == 0) {
    reporter_.removed();
  } else if (errno != ENOENT) {
    entryFailed(topIndex(), name, errno, true);
  } else {
    reporter_.alive();
  }
}

void TreeRemover::descend(const char* name) {
  const std::size_t top = topIndex();
  std::optional<mode_t> changedMode;
  UniqueFd fd(openWithRoom([&] { return openDirectoryIn(fdOf(top), name, trash_, changedMode); }));
  reporter_.alive();
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) {
      // Swapped for a link or a file since the stat: that goes, as itself.
      unlinkEntry(name);
    } else if (errno != ENOENT) {
      entryFailed(top, name, errno);
    }
    return;
  }
  DirPlace place;
  if (!placeOf(fd.get(), "", place)) {
    const int err = errno;
    restoreMode(fd.get(), changedMode);
    entryFailed(top, name, err);
    return;
  }
  if (!onMountOf(place, trash_)) {
    entryFailed(top, name, kMountPoint);
    return;
  }
  grantOwnerAccess(fd.get(), place.mode, changedMode);
  DirStream dir = streamOf(fd);
  if (dir == nullptr) {
    const int err = errno;
    restoreMode(fd.get(), changedMode);
    entryFailed(top, name, err);
    return;
  }
  Frame child;
  child.name = name;
  child.place = place;
  child.dir = std::move(dir);
  child.changedMode = changedMode;
  stack_.push_back(std::move(child));
  open_.push_back(topIndex());
  giveUpDescriptors();
}

void TreeRemover::leave() {
  Frame done = std::move(stack_.back());
  stack_.pop_back();
  // Kept open until its fate is known: a directory that stays gets its mode back.
  if (done.dir != nullptr) {
    open_.pop_back();
  }
  const auto finish = [&](bool stays) {
    if (done.dir != nullptr) {
      if (stays) {
        restoreMode(dirfd(done.dir.get()), done.changedMode);
      }
      done.dir.reset();
    }
  };
  if (!stack_.empty() && stack_.back().dir == nullptr) {
    const bool reopened =
        (done.dir != nullptr && reopenThroughDotDot(dirfd(done.dir.get()))) || reopenTop();
    if (!reopened) {
      finish(true);
      return;
    }
  }
  if (stack_.empty()) {
    finish(true);
    return;
  }
  const std::size_t top = topIndex();
  Frame& parent = stack_[top];
  if (done.somethingStayed) {
    // Already reported where it happened; the directories above simply stay.
    finish(true);
    parent.stayed.insert(std::move(done.name));
    parent.somethingStayed = true;
  } else if (unlinkat(fdOf(top), done.name.c_str(), AT_REMOVEDIR) == 0) {
    finish(false);
    reporter_.removed();
  } else if (errno != ENOENT) {
    const int err = errno;
    finish(true);
    entryFailed(top, done.name.c_str(), err, true);
  } else {
    finish(false);
    reporter_.alive();
  }
}

bool TreeRemover::reopenThroughDotDot(int childFd) {
  // One step up from the directory just left, one open instead of a stretch opened again by
  // name: the top was given up, and ".." of that directory is the top again unless it was
  // moved meanwhile. Only the very directory the walk left (mount, device and inode) is
  // taken, and only while its own ".." is still the directory above it in the walk, so a
  // directory moved out of the trash meanwhile is not followed; anything else is left to
  // reopenTop, which finds it by name or not at all.
  if (topIndex() == 0) {
    return false;  // the root is never given up
  }
  Frame& frame = stack_.back();
  const Frame& above = stack_[topIndex() - 1];
  UniqueFd fd(openWithRoom([&] { return openat(childFd, "..", kReadFlags); }));
  if (!fd) {
    return false;
  }
  DirPlace place;
  DirPlace parentPlace;
  if (!placeOf(fd.get(), "", place) || place.dev != frame.place.dev ||
      place.ino != frame.place.ino || place.mountId != frame.place.mountId ||
      !placeOf(fd.get(), "..", parentPlace) || parentPlace.dev != above.place.dev ||
      parentPlace.ino != above.place.ino) {
    return false;
  }
  frame.dir = streamOf(fd);
  if (frame.dir == nullptr) {
    return false;
  }
  open_.push_back(topIndex());
  giveUpDescriptors();
  return true;
}

bool TreeRemover::reopenTop() {
  // Everything between the deepest open frame and the top was given up: open each again
  // by name from its parent, never through a link, and make sure it is still the same
  // directory.
  for (std::size_t index = open_.back() + 1; index <= topIndex(); ++index) {
    Frame& frame = stack_[index];
    UniqueFd fd(
        openWithRoom([&] { return openat(fdOf(index - 1), frame.name.c_str(), kReadFlags); }));
    DirPlace place;
    if (!fd || !placeOf(fd.get(), "", place)) {
      const int err = errno;
      abandonFrom(index, err, errnoText(err));
      return false;
    }
    if (place.dev != frame.place.dev || place.ino != frame.place.ino ||
        place.mountId != frame.place.mountId || !onMountOf(place, trash_)) {
      abandonFrom(index, 0, kChanged);
      return false;
    }
    frame.dir = streamOf(fd);
    if (frame.dir == nullptr) {
      const int err = errno;
      abandonFrom(index, err, errnoText(err));
      return false;
    }
    open_.push_back(index);
    giveUpDescriptors();
  }
  return true;
}

void TreeRemover::abandonFrom(std::size_t index, int err, std::string_view reason) {
  // Nothing at or below `index` can be reached safely any more; it stays as it is.
  std::string name = std::move(stack_[index].name);
  const bool gone = err == ENOENT;
  if (isVolumeWide(err) && scopeOfEntryError(fdOf(0), err) == ErrorScope::volume) {
    reporter_.leaveVolume(err);
  } else if (!gone) {
    reporter_.fail(joinPath(pathOf(index - 1), name), reason);
  }
  stack_.resize(index);  // closes what of it is open
  while (open_.back() >= index) {
    open_.pop_back();
  }
  if (!gone) {
    stack_.back().stayed.insert(std::move(name));
    stack_.back().somethingStayed = true;
  }
}

void TreeRemover::giveUpDescriptors() {
  // Gives up the open ancestor whose neighbours are closest together, which keeps the
  // open ones spread over the whole depth: going back up then never opens more than a
  // short stretch by name before it reaches an open directory again.
  const std::size_t recentKept = std::min(kRecentKeptOpen, maxOpen_ - 2);
  while (open_.size() > maxOpen_) {
    const std::size_t lastCandidate = open_.size() - 1 - recentKept;
    std::size_t victim = 1;
    std::size_t smallestGap = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 1; p <= lastCandidate; ++p) {
      const std::size_t gap = open_[p + 1] - open_[p - 1];
      if (gap < smallestGap) {
        smallestGap = gap;
        victim = p;
      }
    }
    stack_[open_[victim]].dir.reset();
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(victim));
  }
}

bool TreeRemover::giveUpOldest() {
  // The root cannot be opened again by name, and the deepest open directory is where the
  // walk opens the next one from; anything between can go, the shallowest first, since the
  // walk comes back to it last. From here on the walk keeps to what the process has room for.
  if (open_.size() < kFewestOpenDirectories) {
    return false;
  }
  stack_[open_[1]].dir.reset();
  open_.erase(open_.begin() + 1);
  maxOpen_ = std::max(kFewestOpenDirectories, open_.size() + 1);
  return true;
}

void TreeRemover::entryFailed(std::size_t index, const char* name, int err, bool unlinking) {
  // Unlinking right inside files/ or info/ needs only that folder's write and search
  // rights: when the folder itself refuses them, every entry is refused. An EACCES deeper
  // down, or one the folder does not share, is the entry's.
  const bool folderMayRefuse = err != EACCES || (unlinking && index == 0);
  const ErrorScope scope = folderMayRefuse ? scopeOfEntryError(fdOf(0), err) : ErrorScope::entry;
  if (scope == ErrorScope::volume) {
    reporter_.leaveVolume(err);
  } else if (scope == ErrorScope::folder) {
    reporter_.leaveFolder(rootPath_, err);
  } else {
    entryFailed(index, name, errnoText(err));
  }
}

void TreeRemover::entryFailed(std::size_t index, const char* name, std::string_view reason) {
  reporter_.fail(joinPath(pathOf(index), name), reason);
  stack_[index].stayed.emplace(name);
  stack_[index].somethingStayed = true;
}

std::string TreeRemover::pathOf(std::size_t index) const {
  std::string path = rootPath_;
  for (std::size_t i = 1; i <= index; ++i) {
    path = joinPath(path, stack_[i].name);
  }
  return path;
}

}  // namespace

int openDirectoryIn(int parentFd, const char* name, const DirPlace& trash,
                    std::optional<mode_t>& changedMode) {
  const int fd = openat(parentFd, name, kReadFlags);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  // The owner may not read or search it. An O_PATH descriptor needs no right on the
  // directory, and from here on everything goes through it, so that the directory given
  // rights is the one looked at and the one opened, whatever the name inside the parent
  // points to by now.
  const UniqueFd pathFd(openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DirPlace place;
  if (!pathFd || !placeOf(pathFd.get(), "", place) || !S_ISDIR(place.mode)) {
    if (pathFd || !outOfDescriptors(errno)) {
      errno = EACCES;
    }
    return -1;
  }
  return openDirectoryThrough(pathFd.get(), place, trash, changedMode);
}

int openDirectoryThrough(int pathFd, const DirPlace& place, const DirPlace& trash,
                         std::optional<mode_t>& changedMode) {
  const int fd = openat(pathFd, ".", kReadFlags);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  if (!onMountOf(place, trash)) {
    errno = EACCES;
    return -1;
  }
  // fchmod refuses an O_PATH descriptor; its /proc/self/fd entry names exactly the
  // directory it holds.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", pathFd);
  const auto before = static_cast<mode_t>(place.mode & kPermissionBits);
  if (chmod(link, static_cast<mode_t>(before | S_IRWXU)) != 0) {
    errno = EACCES;
    return -1;
  }
  const int opened = openat(pathFd, ".", kReadFlags);
  if (opened < 0) {
    const int err = errno;
    (void)chmod(link, before);
    errno = err;
    return -1;
  }
  if (!changedMode) {
    changedMode = before;
  }
  return opened;
}

void grantOwnerAccess(int fd, mode_t mode, std::optional<mode_t>& changedMode) {
  if ((mode & S_IRWXU) != S_IRWXU &&
      fchmod(fd, static_cast<mode_t>((mode & kPermissionBits) | S_IRWXU)) == 0 && !changedMode) {
    changedMode = static_cast<mode_t>(mode & kPermissionBits);
  }
}

void removeContents(int rootFd, const DirPlace& trash, const std::string& rootPath,
                    const KeepEntry& keep, Reporter& reporter) {
  TreeRemover(trash, rootPath, keep, reporter).run(rootFd);
}

}  // namespace kamdol::actions::trash
