#include "kamdol/actions/linux/trash_emptier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "trash_support.h"
#include "tree_remover.h"

namespace kamdol::actions::trash {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Opens files/ or info/ of the trash on device `dev` for emptying. Anything there that is
// not a plain directory of the same filesystem is reported and left alone, and so is a
// directory that cannot be opened; `leftAlone` tells those apart from a part that is
// simply absent.
UniqueFd openPart(int trashFd, const char* name, dev_t dev, const std::string& path,
                  Reporter& reporter, bool& leftAlone) {
  leftAlone = false;
  struct stat st {};
  if (fstatat(trashFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      reporter.fail(path, errno);
      leftAlone = true;
    }
    return {};
  }
  std::string_view refusal;
  if (S_ISLNK(st.st_mode)) {
    refusal = "is a symbolic link, left in place";
  } else if (!S_ISDIR(st.st_mode)) {
    refusal = "is not a directory, left in place";
  } else if (st.st_dev != dev) {
    refusal = kOtherFilesystem;
  }
  if (!refusal.empty()) {
    reporter.fail(path, refusal);
    leftAlone = true;
    return {};
  }
  UniqueFd fd(openDirectoryIn(trashFd, name, dev));
  if (!fd || fstat(fd.get(), &st) != 0) {
    reporter.fail(path, errno);
    leftAlone = true;
    return {};
  }
  if (st.st_dev != dev) {
    reporter.fail(path, kOtherFilesystem);
    leftAlone = true;
    return {};
  }
  grantOwnerAccess(fd.get(), st.st_mode);
  return fd;
}

EmptyResult emptyTrash(int trashFd, const std::string& path, const ErrorSink& sink,
                       const Progress& progress, std::size_t removedBefore) {
  Reporter reporter(sink, progress, removedBefore);
  struct stat trash {};
  if (fstat(trashFd, &trash) != 0) {
    reporter.fail(path, errno);
    return reporter.result();
  }

  const std::string filesPath = joinPath(path, "files");
  bool filesLeftAlone = false;
  const UniqueFd files =
      openPart(trashFd, "files", trash.st_dev, filesPath, reporter, filesLeftAlone);
  if (files) {
    removeContents(files.get(), trash.st_dev, filesPath, {}, reporter);
  }

  // With files/ left alone, every .trashinfo may still describe something there.
  if (!filesLeftAlone) {
    const std::string infoPath = joinPath(path, "info");
    bool infoLeftAlone = false;
    const UniqueFd info =
        openPart(trashFd, "info", trash.st_dev, infoPath, reporter, infoLeftAlone);
    if (info) {
      // X.trashinfo stays while files/X does: it is what could not be removed (or what was
      // trashed meanwhile, the info being written before the file is moved in).
      const KeepEntry keep = [&](const char* entry) {
        const std::string_view name(entry);
        if (!files || name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) {
          return false;
        }
        const std::string base(name.substr(0, name.size() - kInfoSuffix.size()));
        struct stat st {};
        return fstatat(files.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
      };
      removeContents(info.get(), trash.st_dev, infoPath, keep, reporter);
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
