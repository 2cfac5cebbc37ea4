#include "trash_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "trash_support.h"

namespace kamdol::actions::trash::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

void makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    fail("mkdir " + path);
  }
}

void writeFile(const std::string& path, std::string_view content) {
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    fail("create " + path);
  }
  const auto written = write(fd.get(), content.data(), content.size());
  if (written != static_cast<ssize_t>(content.size())) {
    fail("write " + path);
  }
}

void makeLink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    fail("symlink " + path);
  }
}

void setMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) {
    fail("chmod " + path);
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    fail("lstat " + path);
  }
  return st.st_mode & 07777;
}

std::string readFile(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    fail("open " + path);
  }
  std::string content;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  const DirStream stream(opendir(dir.c_str()));
  if (stream == nullptr) {
    fail("opendir " + dir);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void makeTrash(const std::string& trash) {
  makeDir(trash, 0700);
  makeDir(trash + "/files", 0700);
  makeDir(trash + "/info", 0700);
}

void writeInfo(const std::string& trash, const std::string& name) {
  if (name.size() + 10 <= NAME_MAX) {
    writeFile(trash + "/info/" + name + ".trashinfo",
              "[Trash Info]\nPath=/somewhere\nDeletionDate=2024-01-01T00:00:00\n");
  }
}

void trashFile(const std::string& trash, const std::string& name) {
  writeFile(trash + "/files/" + name, "trashed");
  writeInfo(trash, name);
}

void makeDeepTree(const std::string& dir, int depth) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    fail("open " + dir);
  }
  for (int level = 0; level < depth; ++level) {
    if (mkdirat(fd.get(), "d", 0755) != 0) {
      fail("mkdirat at level " + std::to_string(level));
    }
    const UniqueFd file(openat(fd.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    UniqueFd next(openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next || !file) {
      fail("deep tree at level " + std::to_string(level));
    }
    fd = std::move(next);
  }
}

int openDescriptorCount() {
  return static_cast<int>(entriesOf("/proc/self/fd").size()) - 1;
}

int limitLeavingFree(int free) {
  std::vector<int> open;
  {
    const DirStream stream(opendir("/proc/self/fd"));
    if (stream == nullptr) {
      fail("opendir /proc/self/fd");
    }
    while (const dirent* entry = readdir(stream.get())) {
      const int number = std::atoi(entry->d_name);
      // The listing's own descriptor is closed once it is done: it counts as free.
      if (entry->d_name[0] != '.' && number != dirfd(stream.get())) {
        open.push_back(number);
      }
    }
  }
  int number = 0;
  for (int left = free;; ++number) {
    if (std::find(open.begin(), open.end(), number) == open.end() && --left == 0) {
      return number + 1;
    }
  }
}

int runInChild(const std::function<int()>& check) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    int code = 1;
    try {
      code = check();
    } catch (const std::exception& e) {
      std::cerr << "child: " << e.what() << '\n';
    }
    std::cerr.flush();
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void giveToNobody(const std::string& root) {
  if (geteuid() != 0) {
    return;
  }
  const auto chownEntry = [](const char* path, const struct stat*, int, FTW*) {
    return lchown(path, kNobody, kNobody) == 0 ? 0 : -1;
  };
  if (nftw(root.c_str(), chownEntry, 16, FTW_PHYS) != 0) {
    fail("chown " + root);
  }
}

int runAsNobody(const std::function<int()>& check) {
  if (geteuid() != 0) {
    return check();
  }
  return runInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      std::perror("child: becoming nobody");
      return kChildSkipped;
    }
    return check();
  });
}

bool childCheck(bool ok, std::string_view what) {
  if (!ok) {
    std::cerr << "child check failed: " << what << '\n';
  }
  return ok;
}

}  // namespace kamdol::actions::trash::testing
