// The FUSE server of the mounted proc tree.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fd.h"
#include "linux_host/files.h"
#include "snapshots.h"

struct fuse;
struct fuse_buf;
struct fuse_session;

namespace linux_host {

struct OpenFile;

int read_open_file(Snapshots& snapshots, OpenFile& of, uint64_t offset, size_t size, unsigned uid,
                   std::string_view& bytes);

class FuseServer {
 public:
  explicit FuseServer(const FileOptions& options);
  ~FuseServer();
  // Mounts ROOT, or takes FUSE_FD when it is one already mounted there; the requests wait
  // in the kernel until serve().
  std::string mount(const std::string& root, int fuse_fd = -1);
  // Reads and answers the requests, on a thread of its own.
  void serve();
  void unmount();
  // Readable once the files are no longer served for any reason but unmount().
  int lost_fd() const { return lost_.fd(); }

  Snapshots& snapshots() { return snapshots_; }

  // The open files, owned here so that those still open at unmount are freed too.
  OpenFile* keep(std::unique_ptr<OpenFile> f);
  void forget(OpenFile* f);

 private:
  void serve_requests();
  void stop_serving();
  void serve_buf(fuse_session* se, const fuse_buf& buf);

  struct FuseCloser {
    void operator()(fuse* f) const;
  };
  std::unique_ptr<fuse, FuseCloser> fuse_;
  bool mounted_ = false;
  std::function<void()> take_mount_away_;  // FileOptions::unmount
  std::string root_;
  StopSignal stop_;
  StopSignal lost_;
  StopSignal served_;  // raised by the serving thread as it leaves
  std::thread thread_;
  Snapshots snapshots_;  // outlives the open files that read from it
  std::mutex open_mutex_;
  std::map<OpenFile*, std::unique_ptr<OpenFile>> open_;
};

}  // namespace linux_host
