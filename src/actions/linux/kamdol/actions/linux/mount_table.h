// The mounted volumes whose top directories may hold a trash, read from the kernel's
// mountinfo table (proc(5), /proc/self/mountinfo).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kamdol::actions::trash {

struct MountEntry {
  std::string mountPoint;     // decoded: "\040" is back to a blank
  std::string fsType;         // with its subtype, as "fuse.sshfs"
  std::uint64_t mountId = 0;  // the line's first field, the mount's id as statx(2) tells it
};

// A volume worth looking at for a trash: where it is mounted, and which mount was there
// when the table was read. A name can lead elsewhere by the time it is looked at (the
// volume unmounted and the name made a link by whoever owns the directory holding it), so
// the top directory is taken only when it is still the root of that very mount. A mount id
// of 0 is not known, and then the directory is taken as it is (as for a directory a test
// names).
struct MountPoint {
  // NOLINTNEXTLINE(google-explicit-constructor): a path alone is a volume of unknown mount
  MountPoint(std::string top, std::uint64_t id = 0) : path(std::move(top)), mountId(id) {}
  bool operator==(const MountPoint&) const = default;

  std::string path;
  std::uint64_t mountId = 0;
};

// Undoes the kernel's escaping of blanks, tabs, line ends and backslashes as \ooo. A
// backslash not followed by three octal digits stays as it is.
std::string decodeMountField(std::string_view field);

// One line of mountinfo; nothing when the line is not in that form.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);

// Kernel interfaces and automount points, which hold no user files (and an automount point
// would be mounted by looking into it).
bool isPseudoVolume(const MountEntry& entry);

// Volumes served over a network, where a look at the top directory can hang for as long as
// the server is away.
bool isNetworkVolume(const MountEntry& entry);

// The mount points worth looking at for a trash, in the table's order, each once. A mount
// point counts as the last volume mounted there (the ones beneath are hidden); pseudo and
// network volumes are left out, and so is anything mounted below a network volume other
// than the root, since reaching it means looking up names on that volume.
std::vector<MountPoint> readVolumes(std::istream& mountinfo);
// The paths of readVolumes.
std::vector<std::string> readMountPoints(std::istream& mountinfo);

}  // namespace kamdol::actions::trash
