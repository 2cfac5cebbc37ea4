// Times the trash emptier against `rm -rf` of the same tree, built the same way in the same
// run: a trash of 100,000 small files (each with its .trashinfo) and a trash holding one
// tree 10,000 directories deep. Prints the best of a few rounds and the ratio.
//
// Usage: trash_bench [--rounds N] [--dir BASE]   (BASE defaults to $TMPDIR or /tmp)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kamdol/actions/linux/trash_emptier.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace trash = kamdol::actions::trash;

[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    die("mkdir " + path);
  }
}

void writeAt(int dirFd, const std::string& name, const std::string& content) {
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    die("write " + name);
  }
  close(fd);
}

std::string infoText(const std::string& name) {
  return "[Trash Info]\nPath=/home/user/" + name + "\nDeletionDate=2024-01-01T00:00:00\n";
}

// A trash directory at `trash` with files/ and info/, filled by `fill(filesFd, infoFd)`.
void buildTrash(const std::string& trash, const std::function<void(int, int)>& fill) {
  makeDir(trash);
  makeDir(trash + "/files");
  makeDir(trash + "/info");
  const int files = open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int info = open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (files < 0 || info < 0) {
    die("open " + trash);
  }
  fill(files, info);
  close(files);
  close(info);
}

void manySmallFiles(int files, int info) {
  for (int i = 0; i < 100000; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    writeAt(files, name, "a small file\n");
    writeAt(info, name + ".trashinfo", infoText(name));
  }
}

void deepTree(int files, int info) {
  writeAt(info, "deep.trashinfo", infoText("deep"));
  int fd = dup(files);
  std::string name = "deep";
  for (int level = 0; level <= 10000; ++level) {
    if (mkdirat(fd, name.c_str(), 0755) != 0) {
      die("mkdirat");
    }
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (next < 0) {
      die("openat");
    }
    fd = next;
    writeAt(fd, "f", "x");
    name = "d";
  }
  close(fd);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double timeEmptier(const std::string& trashDir) {
  const auto start = Clock::now();
  const trash::EmptyResult result = trash::emptyTrashDirectory(trashDir, trash::stderrSink());
  const auto elapsed = Clock::now() - start;
  if (result.failed != 0) {
    throw std::runtime_error("the emptier failed on " + trashDir);
  }
  return seconds(elapsed);
}

double timeRm(const std::string& trashDir) {
  std::string rm = "rm", flags = "-rf", dashes = "--", path = trashDir;
  char* argv[] = {rm.data(), flags.data(), dashes.data(), path.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) != 0) {
    die("spawn rm");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto elapsed = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("rm -rf failed on " + trashDir);
  }
  return seconds(elapsed);
}

struct Figures {
  double emptier = 1e9;
  double rm = 1e9;
};

Figures measure(const std::string& base, const std::function<void(int, int)>& fill, int rounds) {
  Figures best;
  for (int round = 0; round < rounds; ++round) {
    const std::string ours = base + "/ours", theirs = base + "/theirs";
    buildTrash(ours, fill);
    buildTrash(theirs, fill);
    sync();  // so neither timing pays for writing back the other's tree
    // Alternate which goes first, so neither always finds the caches warmer.
    if (round % 2 == 0) {
      best.emptier = std::min(best.emptier, timeEmptier(ours));
      best.rm = std::min(best.rm, timeRm(theirs));
    } else {
      best.rm = std::min(best.rm, timeRm(theirs));
      best.emptier = std::min(best.emptier, timeEmptier(ours));
    }
    // What the emptier keeps: the trash directory and its two parts.
    rmdir((ours + "/files").c_str());
    rmdir((ours + "/info").c_str());
    rmdir(ours.c_str());
  }
  return best;
}

void print(const char* label, const Figures& f) {
  std::printf("%-20s kamdol %7.3f s   rm -rf %7.3f s   ratio %.2f (goal <= 1.50)\n", label,
              f.emptier, f.rm, f.emptier / f.rm);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  const char* tmp = std::getenv("TMPDIR");
  std::string baseDir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      baseDir = argv[i + 1];
    }
  }
  std::string base = baseDir + "/kamdol-trash-bench-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    std::printf("trash emptier against rm -rf, best of %d rounds, under %s\n", rounds,
                base.c_str());
    print("100000 small files", measure(base, manySmallFiles, rounds));
    print("10000-deep tree", measure(base, deepTree, rounds));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trash_bench: %s\n", e.what());
    status = 1;
  }
  std::string rm = "rm", flags = "-rf", dashes = "--";
  char* rmArgv[] = {rm.data(), flags.data(), dashes.data(), base.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, rmArgv, environ) == 0) {
    waitpid(pid, nullptr, 0);
  }
  return status;
}
