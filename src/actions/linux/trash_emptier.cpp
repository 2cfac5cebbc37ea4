#include "kamdol/actions/linux/trash_emptier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "trash_support.h"
#include "tree_remover.h"

namespace kamdol::actions::trash {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// files/ or info/ of a trash, open for emptying.
struct TrashSubdir {
  UniqueFd fd;
  std::optional<mode_t> changedMode;  // its permission bits, when opening it changed them
  bool leftAlone = false;             // there, but not to be emptied (or not openable)

  // Kept whatever the emptying leaves inside: its mode goes back to what it was.
  ~TrashSubdir() {
    if (fd && changedMode) {
      (void)fchmod(fd.get(), *changedMode);
    }
  }
};

// True when the directory open as `fd` holds nothing; false also when it cannot be read.
bool isEmptyDirectory(int fd) {
  UniqueFd own(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const DirStream dir = streamOf(own);
  if (dir == nullptr) {
    return false;
  }
  bool empty = true;
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
      empty = false;
      break;
    }
  }
  return empty && errno == 0;
}

// Opens files/ or info/ of the trash for emptying. Anything there that is not a plain
// directory on the trash's own mount is reported and left alone, and so is a directory
// that cannot be opened; `leftAlone` tells those apart from a subdirectory that is simply
// absent.
void openSubdir(int trashFd, const char* name, const DirPlace& trash, const std::string& path,
                Reporter& reporter, TrashSubdir& subdir) {
  DirPlace place;
  if (!placeOf(trashFd, name, place)) {
    if (errno != ENOENT) {
      reporter.fail(path, errno);
      subdir.leftAlone = true;
    }
    return;
  }
  std::string_view refusal;
  if (S_ISLNK(place.mode)) {
    refusal = "is a symbolic link, left in place";
  } else if (!S_ISDIR(place.mode)) {
    refusal = "is not a directory, left in place";
  } else if (!onMountOf(place, trash)) {
    refusal = kMountPoint;
  }
  if (!refusal.empty()) {
    reporter.fail(path, refusal);
    subdir.leftAlone = true;
    return;
  }
  std::optional<mode_t> changedMode;
  UniqueFd fd(openDirectoryIn(trashFd, name, trash, changedMode));
  if (!fd || !placeOf(fd.get(), "", place)) {
    const int err = errno;
    if (fd && changedMode) {
      (void)fchmod(fd.get(), *changedMode);
    }
    reporter.fail(path, err);
    subdir.leftAlone = true;
    return;
  }
  if (!onMountOf(place, trash)) {
    reporter.fail(path, kMountPoint);
    subdir.leftAlone = true;
    return;
  }
  grantOwnerAccess(fd.get(), place.mode, changedMode);
  subdir.fd = std::move(fd);
  subdir.changedMode = changedMode;
}

EmptyResult emptyTrash(int trashFd, const std::string& path, const ErrorSink& sink,
                       const Progress& progress, std::size_t removedBefore) {
  Reporter reporter(sink, progress, removedBefore);
  DirPlace trash;
  if (!placeOf(trashFd, "", trash)) {
    reporter.fail(path, errno);
    return reporter.result();
  }

  const std::string filesPath = joinPath(path, "files");
  TrashSubdir files;
  openSubdir(trashFd, "files", trash, filesPath, reporter, files);
  if (files.fd) {
    removeContents(files.fd.get(), trash, filesPath, {}, reporter);
  }

  // With files/ left alone, every .trashinfo may still describe something there.
  if (!files.leftAlone) {
    const std::string infoPath = joinPath(path, "info");
    TrashSubdir info;
    openSubdir(trashFd, "info", trash, infoPath, reporter, info);
    if (info.fd) {
      // X.trashinfo stays while files/X does: it is what could not be removed (or what was
      // trashed meanwhile, the info being written before the file is moved in). An empty
      // files/ keeps none, and looking that up once saves a lookup per .trashinfo.
      const int filesFd = files.fd && !isEmptyDirectory(files.fd.get()) ? files.fd.get() : -1;
      const KeepEntry keep = [&](const char* entry) {
        const std::string_view name(entry);
        if (filesFd < 0 || name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) {
          return false;
        }
        const std::string base(name.substr(0, name.size() - kInfoSuffix.size()));
        struct stat st {};
        return fstatat(filesFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
      };
      removeContents(info.fd.get(), trash, infoPath, keep, reporter);
    }
  }

  if (unlinkat(trashFd, "directorysizes", 0) == 0) {
    reporter.removed();
  } else if (errno != ENOENT) {
    reporter.fail(joinPath(path, "directorysizes"), errno);
  }
  reporter.flushProgress();
  return reporter.result();
}

}  // namespace

EmptyResult emptyTrashDirectory(int trashFd, const std::string& path, const ErrorSink& sink) {
  return emptyTrash(trashFd, path, sink, {}, 0);
}

EmptyResult emptyTrashDirectory(const std::string& path, const ErrorSink& sink) {
  const UniqueFd trash(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!trash) {
    Reporter reporter(sink);
    if (errno != ENOENT) {
      reporter.fail(path, errno);
    }
    return reporter.result();
  }
  return emptyTrashDirectory(trash.get(), path, sink);
}

EmptyResult emptyAllTrash(const TrashEnvironment& env, const ErrorSink& sink,
                          const Progress& progress) {
  EmptyResult total;
  const std::size_t refused = forEachTrashDirectory(
      env, sink,
      [&](int fd, const std::string& path) {
        total += emptyTrash(fd, path, sink, progress, total.removed);
      },
      progress.location);
  total.failed += refused;
  return total;
}

EmptyResult emptyAllTrash(const TrashEnvironment& env, const ErrorSink& sink) {
  return emptyAllTrash(env, sink, Progress{});
}

EmptyResult emptyAllTrashOfCurrentUser(const Progress& progress) {
  const ErrorSink toStderr = stderrSink();
  std::size_t environmentFailures = 0;
  const TrashEnvironment env = currentTrashEnvironment([&](std::string_view line) {
    ++environmentFailures;
    toStderr(line);
  });
  EmptyResult result = emptyAllTrash(env, toStderr, progress);
  result.failed += environmentFailures;
  return result;
}

EmptyResult emptyAllTrashOfCurrentUser() {
  return emptyAllTrashOfCurrentUser(Progress{});
}

}  // namespace kamdol::actions::trash
