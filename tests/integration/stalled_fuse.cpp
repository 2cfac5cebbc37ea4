// stalled_fuse [--endless-trash] MOUNTPOINT: mounts a FUSE file system at MOUNTPOINT and
// serves it from this process, in one of two ways a volume can hold an emptying:
//  - by default the server reads every request and answers none, not even the first
//    (INIT), the way a server that has hung behaves: every look at the mount then waits
//    in the kernel until the server goes;
//  - with --endless-trash it answers every request at once, and the volume holds a trash
//    of this process's user, .Trash-$uid, whose files/ lists ever new entries: each
//    removal succeeds and the listing never ends, so an emptier's calls keep coming back
//    and it never finishes.
// Prints "mounted" once the mount is made and runs until killed. Needs the right to mount
// (root in a private mount namespace). Exit codes: 0 connection ended, 2 usage, 3 no
// /dev/fuse, 4 mount refused.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The nodes of the endless trash; the entries of files/ are kFirstEntry + their number.
constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
constexpr std::uint64_t kTrash = 2;
constexpr std::uint64_t kFiles = 3;
constexpr std::uint64_t kInfo = 4;
constexpr std::uint64_t kFirstEntry = 100;
constexpr std::string_view kEntryPrefix = "entry-";

class EndlessTrash {
 public:
  explicit EndlessTrash(int fd) : fd_(fd), trashName_(".Trash-" + std::to_string(::getuid())) {}

  // One request, whole as the kernel hands it over.
  void serve(const char* data, std::size_t size) {
    fuse_in_header in{};
    if (size < sizeof in) {
      return;
    }
    std::memcpy(&in, data, sizeof in);
    const char* arg = data + sizeof in;
    const std::size_t argSize = size - sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, arg, std::min(argSize, sizeof init));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = 65536;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        reply(in, 0, &out, sizeof out);
        return;
      }
      case FUSE_LOOKUP: {
        const std::string name(arg, strnlen(arg, argSize));
        const std::uint64_t node = lookup(in.nodeid, name);
        if (node == 0) {
          reply(in, -ENOENT, nullptr, 0);
          return;
        }
        fuse_entry_out out{};
        out.nodeid = node;
        out.attr = attrOf(node);
        reply(in, 0, &out, sizeof out);
        return;
      }
      case FUSE_GETATTR:
      case FUSE_SETATTR: {
        fuse_attr_out out{};
        out.attr = attrOf(in.nodeid);
        reply(in, 0, &out, sizeof out);
        return;
      }
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = in.nodeid;
        reply(in, 0, &out, sizeof out);
        return;
      }
      case FUSE_READDIR: {
        fuse_read_in read{};
        std::memcpy(&read, arg, std::min(argSize, sizeof read));
        listing(in, read.offset, read.size);
        return;
      }
      case FUSE_UNLINK:
      case FUSE_RMDIR:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
        reply(in, 0, nullptr, 0);
        return;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // answered by no reply
      default:
        reply(in, -ENOSYS, nullptr, 0);
        return;
    }
  }

 private:
  std::uint64_t lookup(std::uint64_t parent, const std::string& name) const {
    if (parent == kRoot && name == trashName_) {
      return kTrash;
    }
    if (parent == kTrash && (name == "files" || name == "info")) {
      return name == "files" ? kFiles : kInfo;
    }
    if (parent == kFiles && name.starts_with(kEntryPrefix)) {
      return kFirstEntry + std::stoull(name.substr(kEntryPrefix.size()));
    }
    return 0;
  }

  static fuse_attr attrOf(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = node >= kFirstEntry ? 1 : 2;
    attr.mode = node >= kFirstEntry ? (S_IFREG | 0600) : (S_IFDIR | (node == kRoot ? 0755 : 0700));
    attr.size = node >= kFirstEntry ? 1 : 0;
    attr.uid = ::getuid();
    attr.gid = ::getgid();
    attr.blksize = 4096;
    return attr;
  }

  // The root lists the trash, files/ lists entry-N for ever, the rest nothing.
  void listing(const fuse_in_header& in, std::uint64_t offset, std::uint32_t size) {
    std::vector<char> out;
    const auto add = [&](std::uint64_t ino, std::uint64_t next, std::string_view name,
                         std::uint32_t type) {
      const std::size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      if (out.size() + length > size) {
        return false;
      }
      std::vector<char> entry(length, '\0');
      fuse_dirent head{};
      head.ino = ino;
      head.off = next;
      head.namelen = static_cast<std::uint32_t>(name.size());
      head.type = type;
      std::memcpy(entry.data(), &head, FUSE_NAME_OFFSET);
      std::memcpy(entry.data() + FUSE_NAME_OFFSET, name.data(), name.size());
      out.insert(out.end(), entry.begin(), entry.end());
      return true;
    };
    if (in.nodeid == kRoot && offset == 0) {
      add(kTrash, 1, trashName_, DT_DIR);
    } else if (in.nodeid == kFiles) {
      for (std::uint64_t n = offset;; ++n) {
        if (!add(kFirstEntry + n, n + 1, std::string(kEntryPrefix) + std::to_string(n), DT_REG)) {
          break;
        }
      }
    }
    reply(in, 0, out.data(), out.size());
  }

  void reply(const fuse_in_header& in, int error, const void* data, std::size_t size) {
    fuse_out_header head{};
    head.len = static_cast<std::uint32_t>(sizeof head + size);
    head.error = error;
    head.unique = in.unique;
    std::vector<char> out(sizeof head + size);
    std::memcpy(out.data(), &head, sizeof head);
    if (size > 0) {
      std::memcpy(out.data() + sizeof head, data, size);
    }
    // An answer the kernel no longer wants (its caller was killed) is refused; nothing to do.
    if (::write(fd_, out.data(), out.size()) < 0) {
      return;
    }
  }

  int fd_;
  std::string trashName_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool endless = argc == 3 && std::string_view(argv[1]) == "--endless-trash";
  if (argc != 2 && !endless) {
    std::fprintf(stderr, "usage: stalled_fuse [--endless-trash] MOUNTPOINT\n");
    return 2;
  }
  const char* mountpoint = argv[argc - 1];
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "stalled_fuse: /dev/fuse: %s\n", std::strerror(errno));
    return 3;
  }
  const std::string options = "fd=" + std::to_string(fd) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid()) + ",allow_other";
  // The type's suffix is what mountinfo shows after "fuse.", as a real client's would.
  const char* type = endless ? "fuse.endless" : "fuse.stalled";
  if (::mount(endless ? "endless" : "stalled", mountpoint, type, MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    std::fprintf(stderr, "stalled_fuse: mount %s: %s\n", mountpoint, std::strerror(errno));
    return 4;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  EndlessTrash trash(fd);
  // The kernel wants room for its largest request in every read.
  std::vector<char> request(1 << 20 | 1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, request.data(), request.size());
    if (got < 0 && errno != EINTR && errno != EAGAIN) {
      return 0;  // ENODEV: unmounted or aborted
    }
    if (got > 0 && endless) {
      trash.serve(request.data(), static_cast<std::size_t>(got));
    }
  }
}
