// The file-system object: drives from a recorded mount table and from the real one,
// and who each mount is.
#include "platform/file_system_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/rt_error.h"
#include "support/errors.h"
#include "support/files.h"

namespace zev {
namespace {

using test::writeFile;

using test::errorOf;

// A recorded mount table with the devices, labels and sysfs entries it names made
// up under a temporary folder.
class MountTableFixture : public ::testing::Test {
 protected:
  // SetUp makes device files, a folder of label links and a sysfs tree under the temporary folder,
  // then points the object at them with setLabelDir, setSysRoot and setMountInfoText, so the mount
  // table the cases read refers to this tree.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    const QString t = tmp.path();
    QDir().mkpath(t + "/dev");
    QDir().mkpath(t + "/labels");
    // Only sda1, sdb1 and sdc1 get device files; sources such as /dev/nonexistent9 and /dev/sr0 in
    // the table below have none.
    for (const char* d : {"sda1", "sdb1", "sdc1"}) ASSERT_TRUE(writeFile(t + "/dev/" + d, "x"));
    // Labels as udev writes them: blanks escaped as \x20.
    QFile::link(t + "/dev/sda1", t + "/labels/ROOT");
    // The doubled backslash gives a link name with a literal backslash, then x20; the expected
    // label "USB STICK" shows that it is read back as a blank.
    QFile::link(t + "/dev/sdb1", t + "/labels/USB\\x20STICK");
    // sysfs: sdb is removable (the flag sits on the disk, above the partition); sdc
    // hangs off a USB bus.
    QDir().mkpath(t + "/sys/devices/sdb/sdb1");
    // sdb's flag is 1 and /media/usb stick is expected with type 1, while sda's 0 leaves / with
    // type 2.
    ASSERT_TRUE(writeFile(t + "/sys/devices/sdb/removable", "1\n"));
    // sdc's flag is 0, yet /media/usb2 is expected with type 1: only the usb1 step in its sysfs
    // path sets it apart from sda.
    QDir().mkpath(t + "/sys/devices/pci0/usb1/1-1/host/sdc/sdc1");
    ASSERT_TRUE(writeFile(t + "/sys/devices/pci0/usb1/1-1/host/sdc/removable", "0\n"));
    QDir().mkpath(t + "/sys/devices/sda/sda1");
    ASSERT_TRUE(writeFile(t + "/sys/devices/sda/removable", "0\n"));
    QDir().mkpath(t + "/sys/dev/block");
    // The links are named major:minor and match 8:1, 8:17 and 8:33, the third field of the mount
    // lines, which ties each line to its sysfs entry.
    QFile::link(t + "/sys/devices/sda/sda1", t + "/sys/dev/block/8:1");
    QFile::link(t + "/sys/devices/sdb/sdb1", t + "/sys/dev/block/8:17");
    QFile::link(t + "/sys/devices/pci0/usb1/1-1/host/sdc/sdc1", t + "/sys/dev/block/8:33");
    fso.setLabelDir(t + "/labels");
    fso.setSysRoot(t + "/sys");

    // The trailing slash makes the sources below read <tmp>/dev/sda1 and so on, the files the
    // label links point at.
    const QByteArray d = t.toUtf8() + "/dev/";
    // The lines follow the /proc/self/mountinfo layout: mount id, parent id, major:minor, root,
    // mount point (blanks escaped as \040), options, optional tags, a lone dash, then type, source
    // and super options.
    fso.setMountInfoText(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
        "28 1 8:1 / / rw,relatime shared:1 - ext4 " +
        d +
        "sda1 rw\n"
        "27 24 0:25 / /dev/pts rw,relatime - devpts devpts rw,mode=600\n"
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "40 28 0:40 / /zz/data rw,relatime - ext4 /dev/nonexistent9 rw\n"
        "41 28 8:17 / /media/usb\\040stick rw,nosuid shared:5 - vfat " +
        d +
        "sdb1 rw\n"
        "42 28 0:45 / /mnt/share rw - nfs4 server:/export rw\n"
        "43 28 0:46 / /run rw,nosuid - tmpfs tmpfs rw\n"
        "44 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "45 28 0:47 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
        "46 28 0:48 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw,lowerdir=/x\n"
        "47 28 0:49 / /mnt/pool rw - zfs pool/data rw\n"
        "48 28 8:33 / /media/usb2 rw - ext4 " +
        d +
        "sdc1 rw\n"
        "49 28 0:50 / /zz/data rw,relatime - btrfs /dev/nonexistent9 rw\n"
        "50 28 0:51 / /mnt/smb rw - cifs //nas/share rw\n"
        "51 28 0:52 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n");
  }
  QTemporaryDir tmp;
  FileSystemObject fso;
};

TEST_F(MountTableFixture, ListsRealFileSystemsInMountPointOrderWithTypesLabelsAndNames) {
  const std::vector<Drive> drives = fso.Drives();
  struct Want {
    const char* point;
    int type;
    const char* label;
    const char* fs;
  };
  // Pseudo file systems, anything under /proc or /sys and overlay layers are left
  // out; a second mount on /zz/data covers the first.
  const Want want[] = {
      {"/", 2, "ROOT", "EXT4"},           {"/home/u/remote", 3, "", "SSHFS"},
      {"/media/cdrom", 4, "", "ISO9660"}, {"/media/usb stick", 1, "USB STICK", "VFAT"},
      {"/media/usb2", 1, "", "EXT4"},     {"/mnt/pool", 0, "", "ZFS"},
      {"/mnt/share", 3, "", "NFS4"},      {"/mnt/smb", 3, "", "CIFS"},
      {"/run", 5, "", "TMPFS"},           {"/zz/data", 2, "", "BTRFS"},
  };
  // Seventeen table lines give ten drives. The proc, sysfs, devpts, cgroup tmpfs, overlay and
  // binfmt_misc lines are dropped, and the ext4 line on /zz/data gives way to the later btrfs one.
  // "/media/usb stick" sorts before "/media/usb2" because a blank comes before '2'.
  ASSERT_EQ(drives.size(), std::size(want));
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(want[i].point);
    EXPECT_EQ(drives[i].DriveLetter(), QString::fromUtf8(want[i].point));
    EXPECT_EQ(drives[i].DriveType(), want[i].type);
    EXPECT_EQ(drives[i].VolumeName(), QString::fromUtf8(want[i].label));
    EXPECT_EQ(drives[i].FileSystem(), QString::fromUtf8(want[i].fs));
  }
}

// Readiness is compared with whether the mount point exists on this machine (/media/cdrom may
// not). Where it is missing, FreeSpace raises DiskNotReady and gives no figure.
TEST_F(MountTableFixture, ReadinessFollowsStatvfs) {
  for (const Drive& d : fso.Drives()) {
    SCOPED_TRACE(d.DriveLetter().toStdString());
    const bool exists = QFileInfo::exists(d.DriveLetter());
    EXPECT_EQ(d.IsReady(), exists);
    if (!exists) {
      EXPECT_EQ(errorOf([&] { d.FreeSpace(); }), err::DiskNotReady);
    }
  }
}

// Reads the machine's real mount table, so it checks only what holds on any host: / comes first,
// the order is ascending, no listed pseudo type appears, every drive is ready and root's figures
// match QStorageInfo.
TEST(FileSystemObject, RealMountsAgreeWithTheSystemsOwnFigures) {
  FileSystemObject fso;
  const std::vector<Drive> drives = fso.Drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front().DriveLetter(), QStringLiteral("/"));
  // The comparison is strict, so two drives with the same mount point fail it as well.
  for (size_t i = 1; i < drives.size(); ++i) EXPECT_LT(drives[i - 1].DriveLetter(), drives[i].DriveLetter());
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.DriveLetter().toStdString());
    for (const char* pseudo : {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "tracefs"})
      EXPECT_NE(d.fsType(), QString::fromLatin1(pseudo));
    EXPECT_TRUE(d.IsReady());
  }
  const Drive& root = drives.front();
  QStorageInfo si(QStringLiteral("/"));
  EXPECT_EQ(root.TotalSize(), double(si.bytesTotal()));
  // Free space moves with the machine's other work; allow a little drift.
  EXPECT_NEAR(root.FreeSpace(), double(si.bytesAvailable()), 64.0 * 1024 * 1024);
  // The file system name is the type in capitals; ext4, for example, becomes EXT4.
  EXPECT_EQ(root.FileSystem(), QString::fromLatin1(si.fileSystemType()).toUpper());
}

TEST_F(MountTableFixture, EachDriveKeepsTheMountIdAndDeviceOfItsLine) {
  const std::vector<Drive> drives = fso.Drives();
  const auto usb = std::find_if(drives.begin(), drives.end(),
                                [](const Drive& d) { return d.DriveLetter() == "/media/usb stick"; });
  ASSERT_NE(usb, drives.end());
  // The mount id is the first field of its line (41), and the device is makedev of the third field
  // (8:17).
  EXPECT_EQ(usb->mountId(), 41u);
  EXPECT_EQ(usb->device(), uint64_t(makedev(8, 17)));
  // What the wipe compares them with: the mount point's own statx.
  FileSystemObject real;
  const Drive root = real.Drives().front();
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, "/", 0, STATX_INO | STATX_MNT_ID, &sx), 0);
  EXPECT_EQ(root.device(), uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)));
  // The mount id is compared only when the kernel reports it in stx_mask; the device is always
  // compared.
  if (sx.stx_mask & STATX_MNT_ID) {
    EXPECT_EQ(root.mountId(), sx.stx_mnt_id);
  }
}

}  // namespace
}  // namespace zev
