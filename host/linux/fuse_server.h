// The FUSE server of the mounted proc tree.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fd.h"

struct fuse;

namespace linux_host {

struct OpenFile;

class FuseServer {
 public:
  FuseServer();
  ~FuseServer();
  std::string mount(const std::string& root);
  void unmount();

  // The open files, owned here so that those still open at unmount are freed too.
  OpenFile* keep(std::unique_ptr<OpenFile> f);
  void forget(OpenFile* f);

 private:
  void serve();

  struct FuseCloser {
    void operator()(fuse* f) const;
  };
  std::unique_ptr<fuse, FuseCloser> fuse_;
  bool mounted_ = false;
  std::string root_;
  StopSignal stop_;
  std::thread thread_;
  std::mutex open_mutex_;
  std::map<OpenFile*, std::unique_ptr<OpenFile>> open_;
};

}  // namespace linux_host
