#include "kamdol/actions/linux/trash_locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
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
    if (isVolumeWide(errno)) {
      reporter.leaveVolume(errno);
    } else if (errno != ENOENT && errno != EACCES) {
      reporter.refuse(path, refusal(parentFd, name, errno));
    }
    return {};
  }
  if (!placeOf(fd.get(), "", place)) {
    reporter.refuse(path, errno);
    return {};
  }
  if (!onMountOf(place, top)) {
    reporter.refuse(path, kMountPointNotUsed);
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
    reporter.refuse(sharedPath, "is not sticky, not used");
    return {};
  }
  const std::string ownPath = joinPath(sharedPath, uidName);
  UniqueFd own = openOnMountOf(shared.get(), uidName.c_str(), ownPath, top, place, reporter);
  if (!own) {
    return {};
  }
  // Anyone may make directories in a sticky .Trash, under any name.
  if (place.uid != uid) {
    reporter.refuse(ownPath, kNotOwned);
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
    reporter.refuse(path, kNotOwned);
    return {};
  }
  return own;
}

// Symbolic links followed on the way to the home trash before it counts as a loop, as
// the kernel's own limit for one path.
constexpr int kMostLinks = 40;

// The names of `path` in order, without empty ones and ".".
void pushComponents(std::string_view path, std::deque<std::string>& into) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") {
      names.emplace_back(name);
    }
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  into.insert(into.begin(), names.begin(), names.end());
}

// The home trash, opened when it passes the checks that a volume's .Trash-$uid gets, and
// more, since the path comes from the environment: a root started with another user's
// HOME must not empty whatever that user's links lead to. Every directory on the way below
// the home directory (below "/" when the trash is not in the home directory) must belong
// to `uid` or to root, a symbolic link on the way is followed only when it does, and the
// trash itself must be a directory of `uid`'s. The home directory itself is where the
// user's own settings start, and is taken as it is. A trash that is simply not there gives
// no report.
//
// Each name on the way is opened once, relative to the directory before it and without
// following it (O_PATH | O_NOFOLLOW, so a link opens as the link itself), and everything
// after goes through that one descriptor: its owner and type, a link's target
// (readlinkat with an empty name reads the link the descriptor holds), and the next step.
// A name read twice could be swapped in between by whoever may write the directory
// holding it, which is the user.
UniqueFd openHomeTrash(const TrashEnvironment& env, Reporter& reporter) {
  const std::string& trash = env.homeTrash;
  std::string shown = "/";
  std::string_view rest = trash;
  const std::string home = withoutTrailingSlashes(env.home);
  if (isAbsolute(home.c_str()) && home != "/" && trash.size() > home.size() &&
      trash.compare(0, home.size(), home) == 0 && trash[home.size()] == '/') {
    shown = home;
    rest.remove_prefix(home.size());
  }
  UniqueFd dir(open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno != ENOENT) {
      reporter.refuse(shown, errno);
    }
    return {};
  }
  std::deque<std::string> names;
  pushComponents(rest, names);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const std::string path = joinPath(shown, name);
    UniqueFd step(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    DirPlace place;
    if (!step || !placeOf(step.get(), "", place)) {
      if (errno != ENOENT) {
        reporter.refuse(path, errno);
      }
      return {};
    }
    const bool trusted = place.uid == env.uid || place.uid == 0;
    if (S_ISLNK(place.mode)) {
      if (!trusted) {
        reporter.refuse(path, "is a symbolic link of another user's, not followed");
        return {};
      }
      if (++links > kMostLinks) {
        reporter.refuse(path, errnoText(ELOOP));
        return {};
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t length = readlinkat(step.get(), "", target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        reporter.refuse(path, length < 0    ? errnoText(errno)
                              : length == 0 ? errnoText(ENOENT)
                                            : errnoText(ENAMETOOLONG));
        return {};
      }
      target.resize(static_cast<std::size_t>(length));
      if (target.front() == '/') {
        dir = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        shown = "/";
      }
      pushComponents(target, names);
      continue;
    }
    if (!S_ISDIR(place.mode)) {
      reporter.refuse(path, "is not a directory, not used");
      return {};
    }
    // The trash itself must be the user's; root's directories may lead to it.
    if (names.empty() ? place.uid != env.uid : !trusted) {
      reporter.refuse(path, kNotOwned);
      return {};
    }
    dir = std::move(step);
    shown = path;
  }
  return dir;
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

TrashEnvironment currentTrashEnvironment(const report::Sink& sink) {
  TrashEnvironment env;
  env.uid = getuid();
  const char* home = std::getenv("HOME");
  std::string fallbackHome;
  if (!isAbsolute(home)) {
    fallbackHome = passwordHome(env.uid);
    home = fallbackHome.c_str();
  }
  env.home = home;
  env.homeTrash = homeTrashPath(std::getenv("XDG_DATA_HOME"), home);

  constexpr const char* kMountInfo = "/proc/self/mountinfo";
  errno = 0;
  std::ifstream mountinfo(kMountInfo);
  if (!mountinfo) {
    Reporter reporter(sink);
    reporter.refuse(kMountInfo, errnoText(errno != 0 ? errno : EIO));
    return env;
  }
  env.mountPoints = readVolumes(mountinfo);
  return env;
}

std::size_t forEachTrashDirectory(const TrashEnvironment& env, const report::Sink& sink,
                                  const TrashVisitor& visit,
                                  const std::function<bool(const std::string&)>& beforeLocation) {
  std::size_t refused = 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  // False when the visit left the volume.
  const auto offer = [&](const UniqueFd& fd, const std::string& path, const std::string& volume,
                         Reporter& reporter) {
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
      reporter.refuse(path, errno);
    } else if (seen.emplace(st.st_dev, st.st_ino).second) {
      return visit(fd.get(), path, volume);
    }
    return true;
  };

  if (!env.homeTrash.empty() && (!beforeLocation || beforeLocation(env.homeTrash))) {
    Reporter reporter(sink, env.homeTrash);
    if (const UniqueFd home = openHomeTrash(env, reporter)) {
      offer(home, env.homeTrash, env.homeTrash, reporter);
    }
    refused += reporter.result().failed;
  }

  const std::string uid = std::to_string(env.uid);
  const std::string privateName = ".Trash-" + uid;
  for (const MountPoint& volume : env.mountPoints) {
    const std::string& topdir = volume.path;
    if (beforeLocation && !beforeLocation(topdir)) {
      continue;
    }
    Reporter reporter(sink, topdir);
    // A mount point that is a file, or out of reach, has no trash of ours to find; one
    // that cannot be looked at at all (its FUSE server gone) may have, and is said so.
    const UniqueFd top(open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    DirPlace topPlace;
    if (!top || !placeOf(top.get(), "", topPlace)) {
      if (isVolumeWide(errno)) {
        reporter.leaveVolume(errno);
        refused += reporter.result().failed;
      }
      continue;
    }
    // The table was read by name; what was opened must still be the root of the mount the
    // table listed, not what the name leads to by now.
    if (volume.mountId != 0 && topPlace.knowsMountId &&
        (topPlace.mountId != volume.mountId || !topPlace.mountRoot)) {
      continue;
    }
    bool goOn = true;
    if (const UniqueFd shared =
            openSharedTrash(top.get(), topPlace, topdir, env.uid, uid, reporter)) {
      goOn = offer(shared, joinPath(joinPath(topdir, ".Trash"), uid), topdir, reporter);
    }
    if (goOn && !reporter.volumeLeft()) {
      if (const UniqueFd own =
              openPrivateTrash(top.get(), topPlace, topdir, env.uid, privateName, reporter)) {
        offer(own, joinPath(topdir, privateName), topdir, reporter);
      }
    }
    refused += reporter.result().failed;
  }
  return refused;
}

std::size_t forEachTrashDirectory(const TrashEnvironment& env, const report::Sink& sink,
                                  const TrashVisitor& visit) {
  return forEachTrashDirectory(env, sink, visit, {});
}

std::vector<std::string> listTrashDirectories(const TrashEnvironment& env,
                                              const report::Sink& sink) {
  std::vector<std::string> paths;
  forEachTrashDirectory(env, sink, [&](int, const std::string& path, const std::string&) {
    paths.push_back(path);
    return true;
  });
  return paths;
}

}  // namespace kamdol::actions::trash
