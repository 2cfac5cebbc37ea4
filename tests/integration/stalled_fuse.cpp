// stalled_fuse MOUNTPOINT: mounts a FUSE file system at MOUNTPOINT whose server reads every
// request and answers none, not even the first (INIT), the way a server that has hung
// behaves: every look at the mount then waits in the kernel until the server goes. Prints
// "mounted" once the mount is made and runs until killed. Needs the right to mount (root
// in a private mount namespace). Exit codes: 0 connection ended, 2 usage, 3 no /dev/fuse,
// 4 mount refused.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stalled_fuse MOUNTPOINT\n");
    return 2;
  }
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "stalled_fuse: /dev/fuse: %s\n", std::strerror(errno));
    return 3;
  }
  const std::string options = "fd=" + std::to_string(fd) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid()) + ",allow_other";
  // The type's suffix is what mountinfo shows after "fuse.", as a real client's would.
  if (::mount("stalled", argv[1], "fuse.stalled", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    std::fprintf(stderr, "stalled_fuse: mount %s: %s\n", argv[1], std::strerror(errno));
    return 4;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  // The kernel wants room for its largest request in every read.
  std::vector<char> request(1 << 20 | 1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, request.data(), request.size());
    if (got < 0 && errno != EINTR && errno != EAGAIN) {
      return 0;  // ENODEV: unmounted or aborted
    }
  }
}
