#include "tree_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kamdol::actions::trash {

namespace {

// At most this many directories of one walk are open at a time.
constexpr std::size_t kMaxOpenDirectories = 64;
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

struct Frame {
  std::string name;  // the directory's name in its parent; empty for the root
  dev_t dev = 0;
  ino_t ino = 0;
  DIR* dir = nullptr;  // null while given up to save descriptors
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
  TreeRemover(dev_t dev, const std::string& rootPath, const KeepEntry& keep, Reporter& reporter)
      : dev_(dev), rootPath_(rootPath), keep_(keep), reporter_(reporter) {}
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;
  ~TreeRemover() {
    for (Frame& frame : stack_) {
      if (frame.dir != nullptr) {
        closedir(frame.dir);
      }
    }
  }

  void run(int rootFd);

 private:
  void visit(const char* name, unsigned char type, ino_t ino);
  void unlinkBatch();
  void unlinkEntry(const char* name);
  void descend(const char* name);
  void leave();
  bool reopenTop();
  void abandonFrom(std::size_t index, int err, std::string_view reason);
  void giveUpDescriptors();
  void entryFailed(std::size_t index, const char* name, std::string_view reason);
  std::string pathOf(std::size_t index) const;
  int fdOf(std::size_t index) const { return dirfd(stack_[index].dir); }
  std::size_t topIndex() const { return stack_.size() - 1; }

  dev_t dev_;
  const std::string& rootPath_;
  const KeepEntry& keep_;
  Reporter& reporter_;
  std::vector<Frame> stack_;
  std::vector<std::size_t> open_;  // indices of the frames holding a descriptor, ascending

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
  const int fd = openat(rootFd, ".", kReadFlags);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    reporter_.fail(rootPath_, errno);
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    reporter_.fail(rootPath_, errno);
    close(fd);
    return;
  }
  Frame root;
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  root.dir = dir;
  stack_.push_back(std::move(root));
  open_.push_back(0);

  while (!stack_.empty()) {
    if (stack_.back().dir == nullptr && !reopenTop()) {
      continue;
    }
    errno = 0;
    const dirent* entry = readdir(stack_.back().dir);
    if (entry == nullptr) {
      const int err = errno;
      unlinkBatch();
      Frame& top = stack_.back();
      if (err != 0) {
        reporter_.fail(pathOf(topIndex()), err);
        top.somethingStayed = true;
      } else if (top.readAgain) {
        top.readAgain = false;
        top.readTwice = true;
        rewinddir(top.dir);
        continue;
      }
      leave();
    } else if (!isDotOrDotDot(entry->d_name)) {
      visit(entry->d_name, entry->d_type, entry->d_ino);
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
  const int fd = fdOf(top);
  struct stat st {};
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      entryFailed(top, name, errnoText(errno));
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    unlinkEntry(name);
  } else if (st.st_dev != dev_) {
    entryFailed(top, name, kOtherFilesystem);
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
    const char* name = batchNames_.c_str() + entry.name;
    if (unlinkat(fd, name, 0) == 0) {
      reporter_.removed();
      continue;
    }
    const int err = errno;
    if (err == ENOENT) {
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
      entryFailed(top, name, errnoText(err));
    }
  }
  batch_.clear();
  batchNames_.clear();
}

void TreeRemover::unlinkEntry(const char* name) {
  if (unlinkat(fdOf(topIndex()), name, 0) == 0) {
    reporter_.removed();
  } else if (errno != ENOENT) {
    entryFailed(topIndex(), name, errnoText(errno));
  }
}

void TreeRemover::descend(const char* name) {
  const std::size_t top = topIndex();
  const int fd = openDirectoryIn(fdOf(top), name, dev_);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      // Swapped for a link or a file since the stat: that goes, as itself.
      unlinkEntry(name);
    } else if (errno != ENOENT) {
      entryFailed(top, name, errnoText(errno));
    }
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    entryFailed(top, name, errnoText(err));
    return;
  }
  if (st.st_dev != dev_) {
    close(fd);
    entryFailed(top, name, kOtherFilesystem);
    return;
  }
  grantOwnerAccess(fd, st.st_mode);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    entryFailed(top, name, errnoText(err));
    return;
  }
  Frame child;
  child.name = name;
  child.dev = st.st_dev;
  child.ino = st.st_ino;
  child.dir = dir;
  stack_.push_back(std::move(child));
  open_.push_back(topIndex());
  giveUpDescriptors();
}

void TreeRemover::leave() {
  Frame done = std::move(stack_.back());
  stack_.pop_back();
  if (done.dir != nullptr) {
    closedir(done.dir);
    open_.pop_back();
  }
  if (stack_.empty() || (stack_.back().dir == nullptr && !reopenTop())) {
    return;
  }
  const std::size_t top = topIndex();
  Frame& parent = stack_[top];
  if (done.somethingStayed) {
    // Already reported where it happened; the directories above simply stay.
    parent.stayed.insert(std::move(done.name));
    parent.somethingStayed = true;
  } else if (unlinkat(fdOf(top), done.name.c_str(), AT_REMOVEDIR) == 0) {
    reporter_.removed();
  } else if (errno != ENOENT) {
    entryFailed(top, done.name.c_str(), errnoText(errno));
  }
}

bool TreeRemover::reopenTop() {
  // Everything between the deepest open frame and the top was given up: open each again
  // by name from its parent, never through a link, and make sure it is still the same
  // directory. ".." would be shorter but leads wherever the directory has been moved.
  for (std::size_t index = open_.back() + 1; index <= topIndex(); ++index) {
    Frame& frame = stack_[index];
    const int fd = openat(fdOf(index - 1), frame.name.c_str(), kReadFlags);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      const int err = errno;
      if (fd >= 0) {
        close(fd);
      }
      abandonFrom(index, err, errnoText(err));
      return false;
    }
    if (st.st_dev != frame.dev || st.st_ino != frame.ino) {
      close(fd);
      abandonFrom(index, 0, kChanged);
      return false;
    }
    frame.dir = fdopendir(fd);
    if (frame.dir == nullptr) {
      const int err = errno;
      close(fd);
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
  if (!gone) {
    reporter_.fail(joinPath(pathOf(index - 1), name), reason);
  }
  for (std::size_t i = index; i < stack_.size(); ++i) {
    if (stack_[i].dir != nullptr) {
      closedir(stack_[i].dir);
    }
  }
  stack_.resize(index);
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
  while (open_.size() > kMaxOpenDirectories) {
    const std::size_t lastCandidate = open_.size() - 1 - kRecentKeptOpen;
    std::size_t victim = 1;
    std::size_t smallestGap = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 1; p <= lastCandidate; ++p) {
      const std::size_t gap = open_[p + 1] - open_[p - 1];
      if (gap < smallestGap) {
        smallestGap = gap;
        victim = p;
      }
    }
    Frame& frame = stack_[open_[victim]];
    closedir(frame.dir);
    frame.dir = nullptr;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(victim));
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

int openDirectoryIn(int parentFd, const char* name, dev_t dev) {
  const int fd = openat(parentFd, name, kReadFlags);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  // The owner may not read or search it. fchmod needs a descriptor, and opening for
  // reading is what is refused; an O_PATH descriptor needs no right on the directory,
  // and its /proc/self/fd entry names exactly the directory opened, whatever the name
  // inside the parent points to by now.
  const int pathFd = openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) {
    errno = EACCES;
    return -1;
  }
  struct stat st {};
  bool granted = false;
  if (fstat(pathFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", pathFd);
    granted = chmod(link, static_cast<mode_t>((st.st_mode & kPermissionBits) | S_IRWXU)) == 0;
  }
  close(pathFd);
  if (!granted) {
    errno = EACCES;
    return -1;
  }
  return openat(parentFd, name, kReadFlags);
}

void grantOwnerAccess(int fd, mode_t mode) {
  if ((mode & S_IRWXU) != S_IRWXU) {
    (void)fchmod(fd, static_cast<mode_t>((mode & kPermissionBits) | S_IRWXU));
  }
}

void removeContents(int rootFd, dev_t dev, const std::string& rootPath, const KeepEntry& keep,
                    Reporter& reporter) {
  TreeRemover(dev, rootPath, keep, reporter).run(rootFd);
}

}  // namespace kamdol::actions::trash
