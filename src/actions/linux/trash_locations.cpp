#include "kamdol/actions/linux/trash_locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

#include "kamdol/actions/linux/mount_table.h"
#include "trash_support.h"

namespace kamdol::actions::trash {

namespace {

constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string withoutTrailingSlashes(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') {
    dir.remove_suffix(1);
  }
  return std::string(dir);
}

bool isAbsolute(const char* dir) {
  return dir != nullptr && dir[0] == '/';
}

std::string passwordHome(uid_t uid) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

// The reason a trash location that exists is not used: a link gets said so, as the
// error of opening it without following (ENOTDIR or ELOOP) would not.
std::string refusal(int dirFd, const char* name, int err) {
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return "is a symbolic link, not used";
  }
  return errnoText(err);
}

constexpr std::string_view kNotOwned = "is owned by another user, not used";
constexpr std::string_view kMountPointNotUsed = "is a mount point, not used";

// `name` inside `parentFd`, whose path is `path`, opened without following a link, when it
// is on the mount of the top directory `top`: another mount there is not part of this
// volume. Its place goes to `place`. An absent name gives no trash and no report, and so
// does EACCES: a parent that cannot be searched holds no trash of ours either.
UniqueFd openOnMountOf(int parentFd, const char* name, const std::string& path, const DirPlace& top,
                       DirPlace& place, Reporter& reporter) {
  UniqueFd fd(openat(parentFd, name, kPathFlags));
  if (!fd) {
    if (errno != ENOENT && errno != EACCES) {
      reporter.fail(path, refusal(parentFd, name, errno));
    }
    return {};
  }
  if (!placeOf(fd.get(), "", place)) {
    reporter.fail(path, errno);
    return {};
  }
  if (!onMountOf(place, top)) {
    reporter.fail(path, kMountPointNotUsed);
    return {};
  }
  return fd;
}

// $topdir/.Trash/$uid, opened, when it passes the checks. Each directory on the way must
// be on the mount of the top directory.
UniqueFd openSharedTrash(int topFd, const DirPlace& top, const std::string& topdir, uid_t uid,
                         const std::string& uidName, Reporter& reporter) {
  const std::string sharedPath = joinPath(topdir, ".Trash");
  DirPlace place;
  const UniqueFd shared = openOnMountOf(topFd, ".Trash", sharedPath, top, place, reporter);
  if (!shared) {
    return {};
  }
  // Without the sticky bit every user could remove or replace the others' directories.
  if ((place.mode & S_ISVTX) == 0) {
    reporter.fail(sharedPath, "is not sticky, not used");
    return {};
  }
  const std::string ownPath = joinPath(sharedPath, uidName);
  UniqueFd own = openOnMountOf(shared.get(), uidName.c_str(), ownPath, top, place, reporter);
  if (!own) {
    return {};
  }
  // Anyone may make directories in a sticky .Trash, under any name.
  if (place.uid != uid) {
    reporter.fail(ownPath, kNotOwned);
    return {};
  }
  return own;
}

// $topdir/.Trash-$uid, opened, when it passes the checks.
UniqueFd openPrivateTrash(int topFd, const DirPlace& top, const std::string& topdir, uid_t uid,
                          const std::string& name, Reporter& reporter) {
  const std::string path = joinPath(topdir, name);
  DirPlace place;
  UniqueFd own = openOnMountOf(topFd, name.c_str(), path, top, place, reporter);
  if (!own) {
    return {};
  }
  // Anyone who can write in the top directory could have made it.
  if (place.uid != uid) {
    reporter.fail(path, kNotOwned);
    return {};
  }
  return own;
}

}  // namespace

std::string homeTrashPath(const char* xdgDataHome, const char* home) {
  if (isAbsolute(xdgDataHome)) {
    return joinPath(withoutTrailingSlashes(xdgDataHome), "Trash");
  }
  if (isAbsolute(home)) {
    return joinPath(withoutTrailingSlashes(home), ".local/share/Trash");
  }
  return {};
}

TrashEnvironment currentTrashEnvironment(const ErrorSink& sink) {
  TrashEnvironment env;
  env.uid = getuid();
  const char* home = std::getenv("HOME");
  std::string fallbackHome;
  if (!isAbsolute(home)) {
    fallbackHome = passwordHome(env.uid);
    home = fallbackHome.c_str();
  }
  env.homeTrash = homeTrashPath(std::getenv("XDG_DATA_HOME"), home);

  constexpr const char* kMountInfo = "/proc/self/mountinfo";
  errno = 0;
  std::ifstream mountinfo(kMountInfo);
  if (!mountinfo) {
    Reporter reporter(sink);
    reporter.fail(kMountInfo, errno != 0 ? errno : EIO);
    return env;
  }
  env.mountPoints = readMountPoints(mountinfo);
  return env;
}

std::size_t forEachTrashDirectory(const TrashEnvironment& env, const ErrorSink& sink,
                                  const TrashVisitor& visit,
                                  const std::function<void(const std::string&)>& beforeLocation) {
  Reporter reporter(sink);
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto offer = [&](const UniqueFd& fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
      reporter.fail(path, errno);
    } else if (seen.emplace(st.st_dev, st.st_ino).second) {
      visit(fd.get(), path);
    }
  };

  if (!env.homeTrash.empty()) {
    if (beforeLocation) {
      beforeLocation(env.homeTrash);
    }
    // The home trash is where the user's own settings put it, links included.
    const UniqueFd home(open(env.homeTrash.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (home) {
      offer(home, env.homeTrash);
    } else if (errno != ENOENT) {
      reporter.fail(env.homeTrash, errno);
    }
  }

  const std::string uid = std::to_string(env.uid);
  const std::string privateName = ".Trash-" + uid;
  for (const std::string& topdir : env.mountPoints) {
    if (beforeLocation) {
      beforeLocation(topdir);
    }
    // A mount point that is a file, or out of reach, has no trash of ours to find.
    const UniqueFd top(open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    DirPlace topPlace;
    if (!top || !placeOf(top.get(), "", topPlace)) {
      continue;
    }
    if (const UniqueFd shared =
            openSharedTrash(top.get(), topPlace, topdir, env.uid, uid, reporter)) {
      offer(shared, joinPath(joinPath(topdir, ".Trash"), uid));
    }
    if (const UniqueFd own =
            openPrivateTrash(top.get(), topPlace, topdir, env.uid, privateName, reporter)) {
      offer(own, joinPath(topdir, privateName));
    }
  }
  return reporter.result().failed;
}

std::size_t forEachTrashDirectory(const TrashEnvironment& env, const ErrorSink& sink,
                                  const TrashVisitor& visit) {
  return forEachTrashDirectory(env, sink, visit, {});
}

std::vector<std::string> listTrashDirectories(const TrashEnvironment& env, const ErrorSink& sink) {
  std::vector<std::string> paths;
  forEachTrashDirectory(env, sink, [&](int, const std::string& path) { paths.push_back(path); });
  return paths;
}

}  // namespace kamdol::actions::trash
