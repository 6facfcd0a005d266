// The mount point of the files: checked before mounting, and freed of a FUSE mount that a
// server left behind when it died (a kill -9, a crash), so that a restart on the same
// root works without an operator.
#include <fcntl.h>
#include <mntent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fd.h"
#include "host/log.h"
#include "linux_host/files.h"
#include "mount_point.h"

namespace linux_host {

std::string absolute_mount_path(const std::string& root) {
  std::filesystem::path path = std::filesystem::path(root).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // "DIR/" is DIR
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::canonical(
      path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
  return error ? root : (parent / path.filename()).string();
}

namespace {

constexpr int kMostStaleMounts = 8;  // mounts stacked on one another by repeated crashes

bool fuse_mounted_at(const std::string& dir) {
  FILE* table = setmntent("/proc/self/mounts", "re");
  if (!table) return false;
  bool found = false;
  while (const mntent* m = getmntent(table))
    found = found || (dir == m->mnt_dir && std::strncmp(m->mnt_type, "fuse", 4) == 0);
  endmntent(table);
  return found;
}

// A FUSE mount whose server is gone answers every call with ENOTCONN.
bool detach_dead_mount(const std::string& root) {
  const std::string dir = absolute_mount_path(root);
  if (!fuse_mounted_at(dir)) return false;
  if (umount2(dir.c_str(), MNT_DETACH) != 0) {
    printk("<3>host: cannot detach the dead FUSE mount at %s: %s\n", dir.c_str(),
           std::strerror(errno));
    return false;
  }
  printk("<5>host: detached the FUSE mount at %s, whose server is gone\n", dir.c_str());
  return true;
}

// 0, or why the directory cannot be used. statfs always reaches a FUSE server, where the
// kernel may answer stat from attributes it still holds for a while: only statfs tells a
// dead server's mount.
int probe_mount_point(const std::string& root, struct stat& st) {
  struct statfs fs{};
  if (stat(root.c_str(), &st) != 0 || statfs(root.c_str(), &fs) != 0) return errno;
  return 0;
}

}  // namespace

std::string check_mount_point(const std::string& root) {
  struct stat st{};
  int dead_mounts = 0;
  while ((errno = probe_mount_point(root, st)) != 0) {
    if (errno == ENOENT) return "mount point " + root + " does not exist";
    if (errno != ENOTCONN) return "mount point " + root + ": " + std::strerror(errno);
    if (++dead_mounts > kMostStaleMounts || !detach_dead_mount(root))
      return "mount point " + root + " is a stale FUSE mount (fusermount3 -u " + root + ")";
  }
  if (!S_ISDIR(st.st_mode)) return "mount point " + root + " is not a directory";
  struct stat parent{};
  if (stat((root + "/..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev)
    return "mount point " + root + " is busy: something is mounted there";
  FileDescriptor dev(open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!dev) return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
  return {};
}

FileDescriptor mount_for_server(const std::string& root, std::string& error) {
  error = check_mount_point(root);
  if (!error.empty()) return {};
  FileDescriptor dev(open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!dev) {
    error = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return {};
  }
  // The options libfuse gives for the mount that mount_files makes, so that both look
  // alike in the mount table and to users.
  const std::string data = "fd=" + std::to_string(dev.get()) +
                           ",rootmode=40000,user_id=0,group_id=0,default_permissions,allow_other";
  if (mount("tav", root.c_str(), "fuse.tav", MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
    error = "cannot mount " + root + ": " + std::strerror(errno);
    return {};
  }
  return dev;
}

std::string detach_mount(const std::string& root) {
  const std::string dir = absolute_mount_path(root);
  if (!fuse_mounted_at(dir)) return {};
  if (umount2(dir.c_str(), MNT_DETACH) != 0) return "cannot unmount " + dir + ": " + std::strerror(errno);
  return {};
}

// umount2 looks the mount point up without asking the file system below it anything, so
// that a mount whose server hangs (or is gone) is taken away as readily as a live one.
std::string detach_fuse_mounts(const std::string& root, int& detached) {
  const std::string dir = absolute_mount_path(root);
  for (detached = 0; fuse_mounted_at(dir); ++detached) {
    if (detached == kMostStaleMounts) return "more than " + std::to_string(kMostStaleMounts) + " FUSE mounts at " + dir;
    if (umount2(dir.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
      return "cannot detach the FUSE mount at " + dir + ": " + std::strerror(errno);
  }
  return {};
}

std::string detach_dead_mounts(const std::string& root) {
  struct stat st{};
  for (int dead = 0; probe_mount_point(root, st) == ENOTCONN; ++dead) {
    if (dead == kMostStaleMounts || !detach_dead_mount(root))
      return "cannot detach the dead FUSE mount at " + root;
  }
  return {};
}

}  // namespace linux_host
