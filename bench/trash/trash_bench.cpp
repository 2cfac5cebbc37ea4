// Times the trash emptier against `rm -rf` and against trash-cli's `trash-empty` of the same
// trees, built the same way in the same run: a trash of 100,000 small files (each with its
// .trashinfo), a trash holding one chain of directories 10,000 deep, and a trash of 1,000
// directories of 100 files each. The emptier runs in a child process of its own, as the
// program runs it, and the time counted for each is from starting the process to reaping it,
// on the monotonic clock, with the processor time the process used (wait4) beside it.
// Prints the best of a few rounds and the ratios to rm -rf.
//
// Usage: trash_bench [--rounds N] [--dir BASE] [--trash-empty PATH] [--verbose]
//   BASE defaults to $TMPDIR or /tmp; PATH to trash-empty, skipped when it is not there;
//   --verbose prints every round's time on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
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

void deepChain(int files, int info) {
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

void directoriesOfFiles(int files, int info) {
  for (int d = 0; d < 1000; ++d) {
    const std::string name = "dir-" + std::to_string(d);
    if (mkdirat(files, name.c_str(), 0755) != 0) {
      die("mkdirat " + name);
    }
    const int dir = openat(files, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      die("openat " + name);
    }
    for (int f = 0; f < 100; ++f) {
      writeAt(dir, "file-" + std::to_string(f), "a small file\n");
    }
    close(dir);
    writeAt(info, name + ".trashinfo", infoText(name));
  }
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Wall time, and the processor time (user and system) the process used: on a machine
// shared with other work the second moves far less with the load than the first.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits for `pid`; true when it exited with status 0. Adds its processor time to `cpu`.
bool reap(pid_t pid, double& cpu) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The time from starting `argv` to reaping it, or nothing when it failed.
std::optional<Timing> timeCommand(std::vector<std::string> args, bool quiet) {
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    die("spawn " + args[0]);
  }
  Timing timing;
  const bool ok = reap(pid, timing.cpu);
  timing.wall = seconds(Clock::now() - start);
  if (!ok) {
    return std::nullopt;
  }
  return timing;
}

// The emptier in a forked child, as the program runs it beside its window.
std::optional<Timing> timeEmptier(const std::string& trashDir) {
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    die("fork");
  }
  if (pid == 0) {
    // As the home trash, with the progress told as often as the program's child tells it.
    trash::TrashEnvironment env;
    env.uid = getuid();
    env.homeTrash = trashDir;
    std::size_t told = 0;
    const trash::Progress progress{.location = [](const std::string&) { return true; },
                                   .working = [&](std::size_t) { ++told; }};
    const trash::EmptyResult result = trash::emptyAllTrash(env, report::failure, progress);
    _exit(result.failed == 0 ? 0 : 1);
  }
  Timing timing;
  const bool ok = reap(pid, timing.cpu);
  timing.wall = seconds(Clock::now() - start);
  if (!ok) {
    throw std::runtime_error("the emptier failed on " + trashDir);
  }
  return timing;
}

void removeTree(const std::string& path) {
  (void)timeCommand({"rm", "-rf", "--", path}, false);
}

struct Contender {
  const char* label;
  std::function<std::optional<Timing>(const std::string& trashDir)> run;
};

// The best wall time and the best processor time, each over all rounds.
struct Best {
  std::optional<Timing> time;
  bool failed = false;
};

bool verbose = false;

std::vector<Best> measure(const std::string& base, const std::function<void(int, int)>& fill,
                          const std::vector<Contender>& contenders, int rounds) {
  std::vector<Best> best(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> dirs;
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      dirs.push_back(base + "/trash-" + std::to_string(c));
      buildTrash(dirs.back(), fill);
    }
    sync();  // so no timing pays for writing back another's tree
    // Each round another goes first, so none always finds the caches warmer.
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const std::size_t c = (i + static_cast<std::size_t>(round)) % contenders.size();
      const std::optional<Timing> time = contenders[c].run(dirs[c]);
      if (verbose && time) {
        std::fprintf(stderr, "  round %d %-12s wall %.3f s  cpu %.3f s\n", round + 1,
                     contenders[c].label, time->wall, time->cpu);
      } else if (verbose) {
        std::fprintf(stderr, "  round %d %-12s failed\n", round + 1, contenders[c].label);
      }
      if (!time) {
        best[c].failed = true;
      } else if (!best[c].time) {
        best[c].time = time;
      } else {
        best[c].time->wall = std::min(best[c].time->wall, time->wall);
        best[c].time->cpu = std::min(best[c].time->cpu, time->cpu);
      }
    }
    for (const std::string& dir : dirs) {
      removeTree(dir);
    }
  }
  return best;
}

void print(const char* tree, const std::vector<Contender>& contenders,
           const std::vector<Best>& best) {
  // Contender 0 is rm -rf, the one the others are compared with.
  std::printf("%s\n", tree);
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    std::printf("  %-12s", contenders[c].label);
    if (!best[c].time || best[c].failed) {
      std::printf(" failed\n");
      continue;
    }
    const Timing& t = *best[c].time;
    std::printf(" wall %7.3f s  cpu %7.3f s", t.wall, t.cpu);
    if (c > 0 && best[0].time && !best[0].failed) {
      std::printf("   /rm: wall %.2fx  cpu %.2fx", t.wall / best[0].time->wall,
                  t.cpu / best[0].time->cpu);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  const char* tmp = std::getenv("TMPDIR");
  std::string baseDir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string trashEmpty = "/usr/bin/trash-empty";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
      continue;
    }
    if (i + 1 == argc) {
      break;
    }
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      baseDir = argv[++i];
    } else if (std::strcmp(argv[i], "--trash-empty") == 0) {
      trashEmpty = argv[++i];
    }
  }
  std::string base = baseDir + "/kamdol-trash-bench-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // trash-empty looks for the home trash there: never this machine's own.
  setenv("HOME", base.c_str(), 1);
  setenv("XDG_DATA_HOME", base.c_str(), 1);

  std::vector<Contender> contenders = {
      {"rm -rf",
       [](const std::string& dir) {
         return timeCommand({"rm", "-rf", "--", dir}, false);
       }},
      {"kamdol", timeEmptier},
  };
  if (access(trashEmpty.c_str(), X_OK) == 0) {
    // Only the trash directory given, never the volumes of this machine.
    contenders.push_back({"trash-empty", [trashEmpty](const std::string& dir) {
                            return timeCommand({trashEmpty, "--trash-dir=" + dir}, true);
                          }});
  } else {
    std::printf("(%s not found: no trash-cli figures)\n", trashEmpty.c_str());
  }

  int status = 0;
  try {
    std::printf("trash emptying, best of %d rounds, under %s (goal: kamdol /rm <= 1.00x)\n", rounds,
                base.c_str());
    print("100000 small files", contenders, measure(base, manySmallFiles, contenders, rounds));
    print("10000-deep chain", contenders, measure(base, deepChain, contenders, rounds));
    print("1000 dirs of 100 files", contenders,
          measure(base, directoriesOfFiles, contenders, rounds));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trash_bench: %s\n", e.what());
    status = 1;
  }
  removeTree(base);
  return status;
}
