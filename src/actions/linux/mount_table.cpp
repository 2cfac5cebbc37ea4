#include "kamdol/actions/linux/mount_table.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <istream>
#include <iterator>
#include <unordered_map>

namespace kamdol::actions::trash {

namespace {

constexpr std::string_view kPseudoTypes[] = {
    "autofs",    "binfmt_misc", "bpf",      "cgroup",     "cgroup2",     "configfs",   "debugfs",
    "devpts",    "devtmpfs",    "efivarfs", "fuse.lxcfs", "fuse.portal", "fusectl",    "hugetlbfs",
    "mqueue",    "nfsd",        "nsfs",     "proc",       "pstore",      "rpc_pipefs", "securityfs",
    "selinuxfs", "smackfs",     "sysfs",    "tracefs"};

// FUSE clients report themselves as fuse.<client>; gvfsd-fuse is GNOME's bridge to its
// locations, most of them remote.
constexpr std::string_view kNetworkTypes[] = {"9p",
                                              "afs",
                                              "beegfs",
                                              "ceph",
                                              "cifs",
                                              "coda",
                                              "davfs",
                                              "fuse.ceph-fuse",
                                              "fuse.curlftpfs",
                                              "fuse.davfs2",
                                              "fuse.gcsfuse",
                                              "fuse.glusterfs",
                                              "fuse.gvfsd-fuse",
                                              "fuse.rclone",
                                              "fuse.s3fs",
                                              "fuse.smbnetfs",
                                              "fuse.sshfs",
                                              "glusterfs",
                                              "gpfs",
                                              "lustre",
                                              "ncpfs",
                                              "nfs",
                                              "nfs4",
                                              "orangefs",
                                              "smb3",
                                              "smbfs",
                                              "sshfs"};

// tmpfs holds the user's files only where the user can put them; under these it is the
// system's runtime state and device nodes.
constexpr std::string_view kSystemTmpfsRoots[] = {"/dev", "/proc", "/run", "/sys"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view item) {
  return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

// True when `path` is `root` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view root) {
  if (root == "/") {
    return true;
  }
  return path.substr(0, root.size()) == root &&
         (path.size() == root.size() || path[root.size()] == '/');
}

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    if (end > pos) {
      fields.push_back(line.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return fields;
}

}  // namespace

std::string decodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three octal digits make at most \377, one byte.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::optional<MountEntry> parseMountInfoLine(std::string_view line) {
  // "36 35 98:0 /root /mount/point rw,noatime [optional fields...] - fstype source opts"
  const auto fields = splitFields(line);
  if (fields.size() < 7) {
    return std::nullopt;
  }
  const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
  if (separator == fields.end() || separator + 1 == fields.end()) {
    return std::nullopt;
  }
  MountEntry entry{decodeMountField(fields[4]), decodeMountField(*(separator + 1))};
  const std::string_view id = fields[0];
  if (std::from_chars(id.data(), id.data() + id.size(), entry.mountId).ptr !=
      id.data() + id.size()) {
    entry.mountId = 0;
  }
  if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') {
    return std::nullopt;
  }
  return entry;
}

bool isPseudoVolume(const MountEntry& entry) {
  if (contains(kPseudoTypes, entry.fsType)) {
    return true;
  }
  if (entry.fsType == "tmpfs") {
    return std::any_of(std::begin(kSystemTmpfsRoots), std::end(kSystemTmpfsRoots),
                       [&](std::string_view root) { return isAtOrBelow(entry.mountPoint, root); });
  }
  return false;
}

bool isNetworkVolume(const MountEntry& entry) {
  return contains(kNetworkTypes, entry.fsType);
}

std::vector<MountPoint> readVolumes(std::istream& mountinfo) {
  std::vector<MountEntry> entries;
  std::string line;
  while (std::getline(mountinfo, line)) {
    if (auto entry = parseMountInfoLine(line)) {
      entries.push_back(std::move(*entry));
    }
  }

  // The table lists mounts in the order they were made, so the last entry for a path is
  // the volume that path shows now.
  std::unordered_map<std::string_view, std::size_t> lastAt;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    lastAt[entries[i].mountPoint] = i;
  }
  // A network root file system does not count: the program itself runs from it, and a
  // machine whose root is away is stuck whatever it looks at.
  std::vector<std::string_view> networkRoots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (lastAt[entries[i].mountPoint] == i && isNetworkVolume(entries[i]) &&
        entries[i].mountPoint != "/") {
      networkRoots.push_back(entries[i].mountPoint);
    }
  }

  std::vector<MountPoint> points;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MountEntry& entry = entries[i];
    if (lastAt[entry.mountPoint] != i || isPseudoVolume(entry) || isNetworkVolume(entry)) {
      continue;
    }
    const bool belowNetwork =
        std::any_of(networkRoots.begin(), networkRoots.end(),
                    [&](std::string_view root) { return isAtOrBelow(entry.mountPoint, root); });
    if (!belowNetwork) {
      points.emplace_back(entry.mountPoint, entry.mountId);
    }
  }
  return points;
}

std::vector<std::string> readMountPoints(std::istream& mountinfo) {
  std::vector<std::string> paths;
  for (MountPoint& volume : readVolumes(mountinfo)) {
    paths.push_back(std::move(volume.path));
  }
  return paths;
}

}  // namespace kamdol::actions::trash
