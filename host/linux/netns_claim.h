// One daemon per network namespace. An abstract Unix socket name belongs to the network
// namespace that binds it and needs no file, so a fixed name serves as the claim; the
// holder answers whoever connects with the root it serves, so that a second daemon can
// say which one runs.
#pragma once

#include <string>
#include <thread>

#include "fd.h"

namespace linux_host {

class NamespaceClaim {
 public:
  ~NamespaceClaim();
  // An empty text, or why the claim is not ours (another daemon holds it: its root).
  std::string claim(const std::string& root);

 private:
  void answer();

  std::string root_;
  FileDescriptor socket_;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace linux_host
