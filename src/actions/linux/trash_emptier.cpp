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
// directory of `uid`'s on the trash's own mount is reported and left alone, and so is a
// directory that cannot be opened; `leftAlone` tells those apart from a subdirectory that
// is simply absent. The name is opened once, without following it, and checked, opened for
// reading and given rights through that descriptor: what is checked is what is emptied.
void openSubdir(int trashFd, const char* name, const DirPlace& trash, uid_t uid,
                const std::string& path, Reporter& reporter, TrashSubdir& subdir) {
  const UniqueFd pathFd(openat(trashFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  DirPlace place;
  if (!pathFd || !placeOf(pathFd.get(), "", place)) {
    if (errno != ENOENT) {
      reporter.refuse(path, errno);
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
  } else if (place.uid != uid) {
    // Made by someone else: what is in it is theirs to remove, not ours.
    refusal = "is owned by another user, left in place";
  }
  if (!refusal.empty()) {
    reporter.refuse(path, refusal);
    subdir.leftAlone = true;
    return;
  }
  std::optional<mode_t> changedMode;
  UniqueFd fd(openDirectoryThrough(pathFd.get(), place, trash, changedMode));
  if (!fd) {
    reporter.refuse(path, errno);
    subdir.leftAlone = true;
    return;
  }
  grantOwnerAccess(fd.get(), place.mode, changedMode);
  subdir.fd = std::move(fd);
  subdir.changedMode = changedMode;
}

// Empties the trash open as `trashFd`, which is on `volume`; `uid` must own its files/ and
// info/. Leaves the volume (reporter.volumeLeft()) when it answers what every entry on it
// would get.
EmptyResult emptyTrash(int trashFd, const std::string& path, const std::string& volume, uid_t uid,
                       const report::Sink& sink, ProgressPacer* pacer, std::size_t removedBefore,
                       bool* volumeLeft = nullptr) {
  Reporter reporter(sink, pacer, volume, removedBefore);
  const auto done = [&] {
    if (volumeLeft != nullptr) {
      *volumeLeft = reporter.volumeLeft();
    }
    reporter.finish();
    return reporter.result();
  };
  DirPlace trash;
  if (!placeOf(trashFd, "", trash)) {
    reporter.refuse(path, errno);
    return done();
  }

  const std::string filesPath = joinPath(path, "files");
  TrashSubdir files;
  openSubdir(trashFd, "files", trash, uid, filesPath, reporter, files);
  if (files.fd && !reporter.leaving()) {
    removeContents(files.fd.get(), trash, filesPath, {}, reporter);
  }
  if (reporter.volumeLeft()) {
    return done();
  }
  reporter.resume();

  // With files/ left alone, every .trashinfo may still describe something there.
  if (!files.leftAlone) {
    const std::string infoPath = joinPath(path, "info");
    TrashSubdir info;
    openSubdir(trashFd, "info", trash, uid, infoPath, reporter, info);
    if (info.fd && !reporter.leaving()) {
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
  if (reporter.volumeLeft()) {
    return done();
  }

  if (unlinkat(trashFd, "directorysizes", 0) == 0) {
    reporter.removed();
  } else if (errno != ENOENT) {
    // A read-only volume answers EROFS before it looks the name up: only a file that is
    // there is worth a word.
    const int err = errno;
    struct stat st {};
    if (fstatat(trashFd, "directorysizes", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      reporter.failEntry(trashFd, joinPath(path, "directorysizes"), err);
    }
  }
  return done();
}

}  // namespace

EmptyResult emptyTrashDirectory(int trashFd, const std::string& path, const report::Sink& sink) {
  return emptyTrash(trashFd, path, path, getuid(), sink, nullptr, 0);
}

EmptyResult emptyTrashDirectory(const std::string& path, const report::Sink& sink) {
  const UniqueFd trash(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!trash) {
    Reporter reporter(sink);
    if (errno != ENOENT) {
      reporter.refuse(path, errnoText(errno));
    }
    return reporter.result();
  }
  return emptyTrashDirectory(trash.get(), path, sink);
}

EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink,
                          const Progress& progress) {
  return emptyAllTrash(env, sink, progress, DirectoryClaim{});
}

EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink,
                          const Progress& progress, const DirectoryClaim& claim) {
  EmptyResult total;
  ProgressPacer pacer(progress);
  const std::size_t refused = forEachTrashDirectory(
      env, sink,
      [&](int fd, const std::string& path, const std::string& volume) {
        struct stat st {};
        if (claim && fstat(fd, &st) == 0 && !claim(st.st_dev, st.st_ino)) {
          return true;  // another emptier has it
        }
        bool volumeLeft = false;
        total += emptyTrash(fd, path, volume, env.uid, sink, &pacer, total.removed, &volumeLeft);
        return !volumeLeft;
      },
      progress.location);
  total.failed += refused;
  return total;
}

EmptyResult emptyAllTrash(const TrashEnvironment& env, const report::Sink& sink) {
  return emptyAllTrash(env, sink, Progress{});
}

EmptyResult emptyAllTrashOfCurrentUser(const Progress& progress) {
  return emptyAllTrashOfCurrentUser(progress, DirectoryClaim{});
}

EmptyResult emptyAllTrashOfCurrentUser(const Progress& progress, const DirectoryClaim& claim) {
  std::size_t environmentFailures = 0;
  const TrashEnvironment env = currentTrashEnvironment([&](std::string_view line) {
    ++environmentFailures;
    report::failure(line);
  });
  EmptyResult result = emptyAllTrash(env, report::failure, progress, claim);
  result.failed += environmentFailures;
  return result;
}

EmptyResult emptyAllTrashOfCurrentUser() {
  return emptyAllTrashOfCurrentUser(Progress{});
}

}  // namespace kamdol::actions::trash
