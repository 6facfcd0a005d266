// The FUSE file system over the proc registry (high-level API, served by one thread of
// our own so that stopping never waits on a blocked read of /dev/fuse).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "../core/proc_registry.h"
#include "fd.h"
#include "linux_host/files.h"
#include "fuse_server.h"
#include "host/log.h"
#include "linux_host.h"
#include "proc_paths.h"

namespace linux_host {

namespace {

// Room for the longest report: the neighbour reports refuse more than 256 entries of at
// most 2048 bytes each, and cut their text short when the reader's buffer is smaller.
constexpr size_t kSnapshotRoom = 256 * 2048 + 4096;
constexpr int kMaxSnapshotCalls = 4096;

host::ProcRegistry& registry() { return host::proc_registry(); }

unsigned caller_uid() { return fuse_get_context()->uid; }

// One open file: its /proc path, the record the handlers see and, for reads, the one
// snapshot that every read of this open file is served from.
}  // namespace

struct OpenFile {
  std::string path;
  file f{};
  std::mutex mutex;
  bool taken = false;
  long status = 0;
  std::string snapshot;
};

namespace {

FuseServer& server() { return *static_cast<FuseServer*>(fuse_get_context()->private_data); }

OpenFile& open_file(fuse_file_info* fi) { return *reinterpret_cast<OpenFile*>(fi->fh); }

// Every entry carries the time the files were mounted.
timespec mount_time() {
  static const timespec at = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }();
  return at;
}

void fill_stat(const host::ProcEntryInfo& info, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_atim = st->st_mtim = st->st_ctim = mount_time();
  st->st_mode = info.mode;
  st->st_nlink = S_ISDIR(info.mode) ? 2 : 1;
  st->st_uid = 0;
  st->st_gid = 0;
  if (S_ISLNK(info.mode)) st->st_size = static_cast<off_t>(info.link_target.size());
}

int tav_getattr(const char* path, struct stat* st, fuse_file_info*) {
  const std::string target = proc_path(path);
  auto info = registry().lookup(target);
  if (!info) return -ENOENT;
  if (S_ISLNK(info->mode)) info->link_target = mounted_link_target(target, info->link_target);
  fill_stat(*info, st);
  return 0;
}

int tav_readlink(const char* path, char* buf, size_t size) {
  const std::string target = proc_path(path);
  const auto info = registry().lookup(target);
  if (!info) return -ENOENT;
  if (!S_ISLNK(info->mode)) return -EINVAL;
  if (size == 0) return -EINVAL;
  const std::string shown = mounted_link_target(target, info->link_target);
  const size_t n = std::min(shown.size(), size - 1);
  std::memcpy(buf, shown.data(), n);
  buf[n] = '\0';
  return 0;
}

int tav_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                fuse_readdir_flags) {
  const auto entries = registry().list_dir(proc_path(path));
  if (!entries) return registry().lookup(proc_path(path)) ? -ENOTDIR : -ENOENT;
  filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& entry : *entries) {
    struct stat st;
    fill_stat(entry, &st);
    if (filler(buf, entry.name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

int tav_open(const char* path, fuse_file_info* fi) {
  auto opened = std::make_unique<OpenFile>();
  opened->path = proc_path(path);
  const auto info = registry().lookup(opened->path);
  if (!info) return -ENOENT;
  if (S_ISDIR(info->mode)) return -EISDIR;
  fi->direct_io = 1;  // sizes are unknown: every read comes here
  fi->keep_cache = 0;
  fi->fh = reinterpret_cast<uint64_t>(server().keep(std::move(opened)));
  return 0;
}

int tav_release(const char*, fuse_file_info* fi) {
  server().forget(reinterpret_cast<OpenFile*>(fi->fh));
  return 0;
}

// Reads the file as the kernel's read loop would, up to the end (a call that gives 0), into
// one snapshot. A handler that answers a whole report at position 0 and leaves the
// position alone has given everything in its first call.
void take_snapshot(OpenFile& of, unsigned uid) {
  std::vector<char> room(kSnapshotRoom);
  size_t total = 0;
  loff_t pos = 0;
  of.status = 0;
  ModuleContext context;
  for (int call = 0; call < kMaxSnapshotCalls && total < room.size(); ++call) {
    const loff_t before = pos;
    const long n = registry().read(of.path, &of.f, std::span(room).subspan(total), &pos, uid);
    if (n < 0 && total == 0) of.status = n;
    if (n <= 0) break;
    total += std::min(static_cast<size_t>(n), room.size() - total);
    if (pos == before) break;
  }
  if (of.status == 0) {
    of.status = static_cast<long>(total);
    of.snapshot.assign(room.data(), total);
  }
  of.taken = true;
}

int tav_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile& of = open_file(fi);
  std::lock_guard guard(of.mutex);
  if (!of.taken) take_snapshot(of, caller_uid());
  if (of.status < 0) return static_cast<int>(of.status);
  if (offset < 0) return -EINVAL;
  if (static_cast<size_t>(offset) >= of.snapshot.size()) return 0;
  const size_t n = std::min(size, of.snapshot.size() - static_cast<size_t>(offset));
  std::memcpy(buf, of.snapshot.data() + offset, n);
  return static_cast<int>(n);
}

// The kernel splits a long write into pieces. A setting keeps what the first piece gives
// (it stores at most its length in characters), so later pieces of a setting are taken
// without being handed on, as the rest of one long write would be.
int tav_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile& of = open_file(fi);
  std::lock_guard guard(of.mutex);
  if (offset > 0 && is_sysctl_path(of.path)) return static_cast<int>(size);
  loff_t pos = offset;
  long status = 0;
  {
    ModuleContext context;
    status = registry().write(of.path, &of.f, std::span<const char>(buf, size), &pos,
                              caller_uid());
  }
  if (status > static_cast<long>(size)) status = static_cast<long>(size);
  return static_cast<int>(status);
}

// Truncating opens (echo value > setting) are fine: a write replaces the text anyway.
int tav_truncate(const char* path, off_t, fuse_file_info*) {
  const auto info = registry().lookup(proc_path(path));
  if (!info) return -ENOENT;
  return S_ISDIR(info->mode) ? -EISDIR : 0;
}

int tav_create(const char*, mode_t, fuse_file_info*) { return -ENOENT; }
int tav_mknod(const char*, mode_t, dev_t) { return -ENOENT; }
int tav_mkdir(const char*, mode_t) { return -EPERM; }
int tav_remove(const char*) { return -EPERM; }
int tav_symlink(const char*, const char*) { return -EPERM; }
int tav_rename(const char*, const char*, unsigned) { return -EPERM; }
int tav_chmod(const char*, mode_t, fuse_file_info*) { return -EPERM; }
int tav_chown(const char*, uid_t, gid_t, fuse_file_info*) { return -EPERM; }
int tav_utimens(const char*, const timespec*, fuse_file_info*) { return 0; }

void* tav_init(fuse_conn_info*, fuse_config* cfg) {
  // The tree changes under the kernel's feet: cache nothing.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  return fuse_get_context()->private_data;
}

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.getattr = tav_getattr;
  ops.readlink = tav_readlink;
  ops.mknod = tav_mknod;
  ops.mkdir = tav_mkdir;
  ops.unlink = tav_remove;
  ops.rmdir = tav_remove;
  ops.symlink = tav_symlink;
  ops.rename = tav_rename;
  ops.chmod = tav_chmod;
  ops.chown = tav_chown;
  ops.truncate = tav_truncate;
  ops.open = tav_open;
  ops.read = tav_read;
  ops.write = tav_write;
  ops.release = tav_release;
  ops.readdir = tav_readdir;
  ops.init = tav_init;
  ops.create = tav_create;
  ops.utimens = tav_utimens;
  return ops;
}

}  // namespace

std::string check_mount_point(const std::string& root) {
  struct stat st{};
  if (stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return "mount point " + root + " does not exist";
    if (errno == ENOTCONN)
      return "mount point " + root + " is a stale FUSE mount (fusermount3 -u " + root + ")";
    return "mount point " + root + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "mount point " + root + " is not a directory";
  struct stat parent{};
  if (stat((root + "/..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev)
    return "mount point " + root + " is busy: something is mounted there";
  FileDescriptor dev(open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!dev) return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
  return {};
}


FuseServer::FuseServer() = default;
FuseServer::~FuseServer() { unmount(); }

void FuseServer::FuseCloser::operator()(fuse* f) const { fuse_destroy(f); }

std::string FuseServer::mount(const std::string& root) {
  if (std::string error = check_mount_point(root); !error.empty()) return error;
  mount_time();
  const char* argv[] = {"tavd", "-o", "default_permissions,allow_other,fsname=tav,subtype=tav"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_operations ops = make_operations();
  fuse_.reset(fuse_new(&args, &ops, sizeof ops, this));
  fuse_opt_free_args(&args);
  if (!fuse_) return "cannot set up the file system";
  if (fuse_mount(fuse_.get(), root.c_str()) != 0) {
    fuse_.reset();
    return "cannot mount " + root;
  }
  mounted_ = true;
  root_ = root;
  const int fd = fuse_session_fd(fuse_get_session(fuse_.get()));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void FuseServer::serve() {
  fuse_session* se = fuse_get_session(fuse_.get());
  pollfd fds[2] = {{fuse_session_fd(se), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  fuse_buf buf{};
  // Checked between requests too: a reader that never pauses must not hold the stop up.
  while (!fuse_session_exited(se) && !stop_.raised()) {
    const int n = fuse_session_receive_buf(se, &buf);
    if (n == -EAGAIN || n == -EINTR) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      continue;
    }
    if (n <= 0) break;  // 0 or -ENODEV: the file system was unmounted
    fuse_session_process_buf(se, &buf);
  }
  std::free(buf.mem);
  if (!stop_.raised()) printk("<3>host: the files at %s are no longer served\n", root_.c_str());
}

void FuseServer::unmount() {
  if (!fuse_) return;
  stop_.raise();
  if (thread_.joinable()) thread_.join();
  if (mounted_) fuse_unmount(fuse_.get());
  mounted_ = false;
  fuse_.reset();
  std::lock_guard guard(open_mutex_);
  open_.clear();  // files still open when the mount went
}

OpenFile* FuseServer::keep(std::unique_ptr<OpenFile> f) {
  std::lock_guard guard(open_mutex_);
  OpenFile* raw = f.get();
  open_.emplace(raw, std::move(f));
  return raw;
}

void FuseServer::forget(OpenFile* f) {
  std::lock_guard guard(open_mutex_);
  open_.erase(f);
}

std::string mount_files(const std::string& root) {
  if (instance().files) return "the files are already mounted";
  auto fresh = std::make_unique<FuseServer>();
  std::string error = fresh->mount(root);
  if (error.empty()) instance().files = std::move(fresh);
  return error;
}

void unmount_files() {
  if (!instance().files) return;
  instance().files->unmount();
  instance().files.reset();
}

long write_proc_file(std::string_view path, std::string_view text) {
  file f{};
  loff_t pos = 0;
  ModuleContext context;
  return registry().write(path, &f, std::span<const char>(text.data(), text.size()), &pos, 0);
}

}  // namespace linux_host
