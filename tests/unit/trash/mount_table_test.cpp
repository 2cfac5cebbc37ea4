#include "kamdol/actions/linux/mount_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kamdol::actions::trash {
namespace {

struct DecodeCase {
  const char* field;
  std::string decoded;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.field;
}

class TrashMountFieldTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TrashMountFieldTest, DecodesTheKernelsEscapes) {
  EXPECT_EQ(decodeMountField(GetParam().field), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(Fields, TrashMountFieldTest,
                         ::testing::Values(DecodeCase{R"(/media/u/USB\040STICK)",
                                                      "/media/u/USB STICK"},
                                           DecodeCase{R"(/mnt/tab\011here)", "/mnt/tab\there"},
                                           DecodeCase{R"(/mnt/line\012end)", "/mnt/line\nend"},
                                           DecodeCase{R"(/mnt/back\134slash)", "/mnt/back\\slash"},
                                           DecodeCase{R"(/mnt/\040\040)", "/mnt/  "},
                                           DecodeCase{R"(/mnt/high\377)", "/mnt/high\xff"},
                                           // Not an escape the kernel writes: left as it stands.
                                           DecodeCase{R"(/mnt/\400)", R"(/mnt/\400)"},
                                           DecodeCase{R"(/mnt/\08)", R"(/mnt/\08)"},
                                           DecodeCase{R"(/mnt/cut\04)", R"(/mnt/cut\04)"},
                                           DecodeCase{R"(/mnt/end\)", R"(/mnt/end\)"}));

struct LineCase {
  const char* label;
  const char* line;
  std::vector<std::string> mountPoints;  // what readMountPoints keeps of that line alone
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashMountLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TrashMountLineTest, KeepsOnlyVolumesThatMayHoldATrash) {
  std::istringstream table(GetParam().line);
  EXPECT_EQ(readMountPoints(table), GetParam().mountPoints) << GetParam().line;
}

const std::vector<std::string> kNone;

INSTANTIATE_TEST_SUITE_P(
    Lines, TrashMountLineTest,
    ::testing::Values(
        LineCase{"root", "29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw", {"/"}},
        LineCase{"escapedUsbStick",
                 R"(80 29 8:17 / /media/u/USB\040STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw)",
                 {"/media/u/USB STICK"}},
        LineCase{"noOptionalFields", "81 29 8:2 / /home rw - btrfs /dev/sda2 rw", {"/home"}},
        LineCase{"manyOptionalFields",
                 "82 29 8:3 /sub /srv rw shared:2 master:3 propagate_from:4 - xfs /dev/sda3 rw",
                 {"/srv"}},
        LineCase{
            "ntfsThroughFuseblk", "83 29 8:4 / /mnt/win rw - fuseblk /dev/sda4 rw", {"/mnt/win"}},
        LineCase{"tmpfsOnTmp", "84 29 0:40 / /tmp rw - tmpfs tmpfs rw", {"/tmp"}},
        LineCase{
            "overlayRootOfAContainer", "85 1 0:41 / / rw - overlay overlay rw,lowerdir=/l", {"/"}},
        LineCase{"proc", "22 29 0:21 / /proc rw - proc proc rw", kNone},
        LineCase{"sysfs", "23 29 0:22 / /sys rw - sysfs sysfs rw", kNone},
        LineCase{"cgroup2", "24 23 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw", kNone},
        LineCase{"devpts", "25 26 0:24 / /dev/pts rw - devpts devpts rw", kNone},
        LineCase{"devtmpfs", "26 29 0:5 / /dev rw - devtmpfs udev rw", kNone},
        LineCase{"tmpfsOnRun", "27 29 0:25 / /run rw - tmpfs tmpfs rw", kNone},
        LineCase{"tmpfsBelowRun", "28 27 0:26 / /run/user/1000 rw - tmpfs tmpfs rw", kNone},
        LineCase{"tmpfsOnDevShm", "30 26 0:27 / /dev/shm rw - tmpfs tmpfs rw", kNone},
        LineCase{
            "tmpfsOnRunawayIsNotRun", "31 29 0:28 / /runaway rw - tmpfs tmpfs rw", {"/runaway"}},
        LineCase{"autofs", "32 29 0:29 / /boot/efi rw - autofs systemd-1 rw", kNone},
        LineCase{"binfmtMisc", "33 32 0:30 / /proc/sys/fs/binfmt_misc rw - binfmt_misc b rw",
                 kNone},
        LineCase{"documentPortal", "34 28 0:31 / /run/user/1000/doc rw - fuse.portal portal rw",
                 kNone},
        LineCase{"nfs4", "40 29 0:50 / /net/home rw - nfs4 server:/home rw", kNone},
        LineCase{"nfs", "41 29 0:51 / /nfs rw - nfs server:/x rw", kNone},
        LineCase{"cifs", "42 29 0:52 / /mnt/share rw - cifs //server/share rw", kNone},
        LineCase{"smb3", "43 29 0:53 / /mnt/smb rw - smb3 //server/s rw", kNone},
        LineCase{"sshfs", "44 29 0:54 / /mnt/ssh rw - fuse.sshfs u@host: rw", kNone},
        LineCase{"davfs2", "45 29 0:55 / /mnt/dav rw - fuse.davfs2 https://h/ rw", kNone},
        LineCase{"ninePee", "46 29 0:56 / /mnt/host rw - 9p hostshare rw", kNone},
        LineCase{"ceph", "47 29 0:57 / /mnt/ceph rw - ceph 10.0.0.1:/ rw", kNone},
        LineCase{"glusterfs", "48 29 0:58 / /mnt/gl rw - fuse.glusterfs h:/v rw", kNone},
        LineCase{"gvfs", "49 28 0:59 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw",
                 kNone},
        LineCase{"noSeparator", "50 29 8:5 / /mnt/odd rw ext4 /dev/sda5 rw", kNone},
        LineCase{"tooShort", "51 29 8:6 / /mnt/short", kNone}, LineCase{"emptyLine", "", kNone}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return p.param.label; });

TEST(TrashMountTableTest, ReadsAWholeTableInOrderEachVolumeOnce) {
  std::istringstream table(
      "29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "22 29 0:21 / /proc rw,nosuid - proc proc rw\n"
      "27 29 0:25 / /run rw - tmpfs tmpfs rw\n"
      // systemd's automount point, then the volume it mounted over it.
      "32 29 0:29 / /boot/efi rw - autofs systemd-1 rw\n"
      "60 32 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
      // Mounted twice on the same point: one volume shows there.
      "61 29 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "62 61 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      // A disk over an old network mount: the disk is what the path shows now.
      "63 29 0:50 / /srv rw - nfs4 server:/srv rw\n"
      "64 63 8:3 / /srv rw - xfs /dev/sda3 rw\n"
      // A disk below a network mount is reached through the network.
      "65 29 0:51 / /net rw - nfs server:/net rw\n"
      "66 65 8:4 / /net/host/disk rw - ext4 /dev/sda4 rw\n"
      "67 29 0:52 / /network rw - ext4 /dev/sda5 rw\n"
      "80 29 8:17 / /media/u/My\\040Disk rw - exfat /dev/sdb1 rw\n"
      "garbage that is not a mount line\n");
  const std::vector<std::string> expected = {"/",    "/boot/efi", "/data",
                                             "/srv", "/network",  "/media/u/My Disk"};
  EXPECT_EQ(readMountPoints(table), expected);
  table.clear();
  table.seekg(0);
  const std::vector<MountPoint> volumes = {{"/", 29},        {"/boot/efi", 60},
                                           {"/data", 62},    {"/srv", 64},
                                           {"/network", 67}, {"/media/u/My Disk", 80}};
  EXPECT_EQ(readVolumes(table), volumes) << "each with the id of the mount that shows there";
}

TEST(TrashMountTableTest, ANetworkRootDoesNotHideTheDisksMountedOnIt) {
  std::istringstream table(
      "1 0 0:20 / / rw - nfs server:/diskless rw\n"
      "2 1 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n");
  EXPECT_EQ(readMountPoints(table), std::vector<std::string>{"/mnt/usb"});
}

}  // namespace
}  // namespace kamdol::actions::trash
