// The FUSE server of the mounted proc tree.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "fd.h"

struct fuse;

namespace linux_host {

class FuseServer {
 public:
  std::string mount(const std::string& root);
  void unmount();

 private:
  void serve();

  struct FuseCloser {
    void operator()(fuse* f) const;
  };
  std::unique_ptr<fuse, FuseCloser> fuse_;
  bool mounted_ = false;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace linux_host
