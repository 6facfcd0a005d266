// The FUSE file system over the proc registry (high-level API, served by one thread of
// our own so that stopping never waits on a blocked read of /dev/fuse).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "../core/proc_registry.h"
#include "linux_host/files.h"
#include "fuse_read.h"
#include "fuse_server.h"
#include "host/log.h"
#include "linux_host.h"
#include "proc_paths.h"

namespace linux_host {

namespace {

host::ProcRegistry& registry() { return host::proc_registry(); }

// How long the kernel may keep a name and its attributes. They hold for the whole life of
// the mount (the module stops just before the unmount, which drops them all), so only a
// mount whose server was killed shows them after their time: a minute bounds that, and
// covers the reader that comes back every few seconds.
constexpr double kNameSeconds = 60.0;

unsigned caller_uid() { return fuse_get_context()->uid; }

}  // namespace

// One open file: its /proc path, the record the handlers see, the one snapshot that every
// read of this open file is served from, and where its last write ended.
struct OpenFile {
  std::string path;
  file f{};
  std::mutex mutex;
  bool taken = false;
  long status = 0;
  std::shared_ptr<const Snapshot> snapshot;
  off_t write_end = 0;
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

// 0, or the error of a refused snapshot; a handler's error is kept for the reads.
int take_snapshot(Snapshots& snapshots, OpenFile& of, unsigned uid) {
  Taken taken = snapshots.take(of.path, &of.f, uid);
  if (taken.refused) return static_cast<int>(taken.status);
  of.status = taken.status;
  of.snapshot = std::move(taken.snapshot);
  of.taken = true;
  return 0;
}

// A file opened for reading only is read at once, so that an open that the bound on
// snapshot memory refuses fails as an open. One opened for writing too is read at its
// first read, after what it wrote.
int tav_open(const char* path, fuse_file_info* fi) {
  auto opened = std::make_unique<OpenFile>();
  opened->path = proc_path(path);
  const auto info = registry().lookup(opened->path);
  if (!info) return -ENOENT;
  if (S_ISDIR(info->mode)) return -EISDIR;
  if ((fi->flags & O_ACCMODE) == O_RDONLY) {
    if (const int refused = take_snapshot(server().snapshots(), *opened, caller_uid())) return refused;
  }
  fi->direct_io = 1;  // sizes are unknown: every read comes here
  fi->keep_cache = 0;
  fi->fh = reinterpret_cast<uint64_t>(server().keep(std::move(opened)));
  return 0;
}

int tav_release(const char*, fuse_file_info* fi) {
  server().forget(reinterpret_cast<OpenFile*>(fi->fh));
  return 0;
}

}  // namespace

// 0 and the bytes at OFFSET, at most SIZE of them, or a negative error number. The bytes
// stay where they are until the file is released.
int read_open_file(Snapshots& snapshots, OpenFile& of, uint64_t offset, size_t size, unsigned uid,
                   std::string_view& bytes) {
  std::lock_guard guard(of.mutex);
  if (!of.taken) {
    if (const int refused = take_snapshot(snapshots, of, uid)) return refused;
  }
  if (of.status < 0) return static_cast<int>(of.status);
  const std::string_view text = of.snapshot->text();
  bytes = offset >= text.size() ? std::string_view() : text.substr(offset, size);
  return 0;
}

namespace {

// Reads come here only should one not be answered ahead of libfuse (serve_buf).
int tav_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (offset < 0) return -EINVAL;
  std::string_view bytes;
  if (const int error = read_open_file(server().snapshots(), open_file(fi), static_cast<uint64_t>(offset), size,
                                       caller_uid(), bytes))
    return error;
  std::memcpy(buf, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

long hand_on(OpenFile& of, std::span<const char> data, loff_t pos, unsigned uid) {
  ModuleContext context;
  return registry().write(of.path, &of.f, data, &pos, uid);
}

// A setting's text as it stands, without its line feed.
std::string setting_text(const std::string& path) {
  std::string text = read_proc_file(path).value_or(std::string());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// A write at position 0 replaces a setting's text. One at a later position continues the
// text there, as Linux's sysctl string files take it: what stands before the position is
// kept and the written bytes follow. A position past the end of the text is refused, unless
// this open file's previous write ended there: that is the rest of one text that has
// already ended (at a line feed, or where the setting's room ran out), and is taken without
// being handed on. (The kernel splits a long write into such pieces, and tools write long
// texts in several calls.)
long write_setting(OpenFile& of, std::span<const char> data, off_t offset, unsigned uid) {
  if (offset == 0) return hand_on(of, data, 0, uid);
  const std::string kept = setting_text(of.path);
  if (static_cast<size_t>(offset) > kept.size())
    return offset == of.write_end ? static_cast<long>(data.size()) : -EINVAL;
  std::string text = kept.substr(0, static_cast<size_t>(offset));
  text.append(data.data(), data.size());
  const long status = hand_on(of, text, 0, uid);
  return status < 0 ? status : static_cast<long>(data.size());
}

int tav_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile& of = open_file(fi);
  std::lock_guard guard(of.mutex);
  if (offset < 0) return -EINVAL;
  const std::span<const char> data(buf, size);
  long status = is_sysctl_path(of.path) ? write_setting(of, data, offset, caller_uid())
                                        : hand_on(of, data, offset, caller_uid());
  if (status > static_cast<long>(size)) status = static_cast<long>(size);
  if (status >= 0) of.write_end = offset + status;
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
  // Names and attributes change only when the module starts or stops (the attributes are
  // constants), so the kernel may keep them a while: a name it keeps after a stop is
  // refused at its open. A name it has not seen is asked for every time, so that the
  // files of a module that starts are there at once.
  cfg->entry_timeout = kNameSeconds;
  cfg->attr_timeout = kNameSeconds;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  return fuse_get_context()->private_data;
}

// A handler that finds no memory answers ENOMEM: libfuse, which calls it, is C.
template <auto Handler>
struct Guarded;
template <typename... Args, int (*Handler)(Args...)>
struct Guarded<Handler> {
  static int call(Args... args) noexcept {
    try {
      return Handler(args...);
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
  }
};

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.getattr = Guarded<tav_getattr>::call;
  ops.readlink = Guarded<tav_readlink>::call;
  ops.mknod = Guarded<tav_mknod>::call;
  ops.mkdir = Guarded<tav_mkdir>::call;
  ops.unlink = Guarded<tav_remove>::call;
  ops.rmdir = Guarded<tav_remove>::call;
  ops.symlink = Guarded<tav_symlink>::call;
  ops.rename = Guarded<tav_rename>::call;
  ops.chmod = Guarded<tav_chmod>::call;
  ops.chown = Guarded<tav_chown>::call;
  ops.truncate = Guarded<tav_truncate>::call;
  ops.open = Guarded<tav_open>::call;
  ops.read = Guarded<tav_read>::call;
  ops.write = Guarded<tav_write>::call;
  ops.release = Guarded<tav_release>::call;
  ops.readdir = Guarded<tav_readdir>::call;
  ops.init = tav_init;
  ops.create = Guarded<tav_create>::call;
  ops.utimens = Guarded<tav_utimens>::call;
  return ops;
}

// Sent to the serving thread at the stop, to end its wait in a read of /dev/fuse (a poll
// before every read would do without it, at a cost in every request). Caught, without
// SA_RESTART, so that the read fails with EINTR.
int wake_signal() { return SIGRTMIN; }

void on_wake_signal(int) {}

void catch_wake_signal() {
  struct sigaction action{};
  action.sa_handler = on_wake_signal;
  sigemptyset(&action.sa_mask);
  sigaction(wake_signal(), &action, nullptr);
}

}  // namespace

FuseServer::FuseServer(const FileOptions& options) : take_mount_away_(options.unmount) {
  snapshots_.configure(options.snapshot_room, options.snapshot_memory);
}
FuseServer::~FuseServer() { unmount(); }

void FuseServer::FuseCloser::operator()(fuse* f) const { fuse_destroy(f); }

std::string FuseServer::mount(const std::string& root, int fuse_fd) {
  // A server that gives the unmount to another process mounts as the mount step does, so
  // that libfuse, which would unmount what it mounted, serves a descriptor mounted already.
  FileDescriptor mounted_here;
  if (fuse_fd < 0 && take_mount_away_) {
    std::string error;
    mounted_here = mount_for_server(root, error);
    if (!mounted_here) return error;
    fuse_fd = mounted_here.get();
  } else if (fuse_fd < 0) {
    if (std::string error = check_mount_point(root); !error.empty()) return error;
  }
  mount_time();
  const char* argv[] = {"tavd", "-o", "default_permissions,allow_other,fsname=tav,subtype=tav"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_operations ops = make_operations();
  fuse_.reset(fuse_new(&args, &ops, sizeof ops, this));
  fuse_opt_free_args(&args);
  // A mount made here and not served is taken away again.
  auto give_up = [&](std::string why) {
    fuse_.reset();
    if (mounted_here) {
      mounted_here.reset();
      take_mount_away_();
    }
    return why;
  };
  if (!fuse_) return give_up("cannot set up the file system");
  // libfuse takes a descriptor mounted already as the mount point /dev/fd/N, serves it
  // and closes it at the end, and leaves the unmount to whoever mounted it.
  const std::string mount_point = fuse_fd < 0 ? root : "/dev/fd/" + std::to_string(fuse_fd);
  if (fuse_mount(fuse_.get(), mount_point.c_str()) != 0) return give_up("cannot mount " + root);
  if (mounted_here) mounted_here.release();  // libfuse's now
  mounted_ = true;
  root_ = root;
  return {};
}

void FuseServer::serve() {
  if (!fuse_ || thread_.joinable()) return;
  catch_wake_signal();
  thread_ = std::thread([this] { serve_requests(); });
}

// A read is answered here from the open file's text, as it stands, with no copy; every
// other request goes to libfuse.
void FuseServer::serve_buf(fuse_session* se, const fuse_buf& buf) {
  check_unprivileged_input("a file request");
  const auto read = (buf.flags & FUSE_BUF_IS_FD)
                        ? std::nullopt
                        : read_request({static_cast<const char*>(buf.mem), buf.size});
  if (!read) {
    fuse_session_process_buf(se, &buf);
    return;
  }
  std::string_view bytes;
  const int error = read_open_file(snapshots_, *reinterpret_cast<OpenFile*>(read->fh), read->offset,
                                   read->size, read->uid, bytes);
  answer_read(fuse_session_fd(se), *read, error, bytes);
}

void FuseServer::serve_requests() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wake_signal());
  pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  fuse_session* se = fuse_get_session(fuse_.get());
  fuse_buf buf{};
  // Checked between requests too: a reader that never pauses must not hold the stop up.
  while (!fuse_session_exited(se) && !stop_.raised()) {
    const int n = fuse_session_receive_buf(se, &buf);
    if (n == -EAGAIN || n == -EINTR) continue;
    if (n <= 0) break;  // 0 or -ENODEV: the file system was unmounted
    serve_buf(se, buf);
  }
  std::free(buf.mem);
  const bool stopped = stop_.raised();
  if (!stopped) printk("<3>host: the files at %s are no longer served\n", root_.c_str());
  served_.raise();
  if (!stopped) lost_.raise();
}

// The thread is woken until it has left: a signal sent just before it starts a read is
// not seen by that read.
void FuseServer::stop_serving() {
  stop_.raise();
  if (!thread_.joinable()) return;
  pollfd left{served_.fd(), POLLIN, 0};
  while (!served_.raised()) {
    pthread_kill(thread_.native_handle(), wake_signal());
    poll(&left, 1, 1);
  }
  thread_.join();
}

void FuseServer::unmount() {
  if (!fuse_) return;
  stop_serving();
  // The descriptor is closed first, as libfuse does, so that nothing waits on a server
  // that no longer reads.
  if (mounted_ && take_mount_away_) {
    fuse_.reset();
    take_mount_away_();
  } else if (mounted_) {
    fuse_unmount(fuse_.get());
  }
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

std::string mount_files(const std::string& root, const FileOptions& options) {
  if (instance().files) return "the files are already mounted";
  auto fresh = std::make_unique<FuseServer>(options);
  std::string error = fresh->mount(root, options.fuse_fd);
  if (error.empty()) instance().files = std::move(fresh);
  return error;
}

void unmount_files() {
  if (!instance().files) return;
  instance().files->unmount();
  instance().files.reset();
}

int files_lost_fd() { return instance().files ? instance().files->lost_fd() : -1; }

std::optional<std::string> read_proc_file(std::string_view path) {
  std::array<char, 4096> buf;
  file f{};
  loff_t pos = 0;
  ModuleContext context;
  const long n = registry().read(path, &f, buf, &pos, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

long write_proc_file(std::string_view path, std::string_view text) {
  file f{};
  loff_t pos = 0;
  ModuleContext context;
  return registry().write(path, &f, std::span<const char>(text.data(), text.size()), &pos, 0);
}

}  // namespace linux_host
