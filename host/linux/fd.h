// The host's stop signal, over its owned file descriptors.
#pragma once

#include <unistd.h>

#include <atomic>

#include "linux_host/file_descriptor.h"

namespace linux_host {

// An eventfd that wakes threads blocked in poll so that they can stop, and a flag that
// threads busy with work (a flood of frames, a stream of requests) check between pieces.
class StopSignal {
 public:
  StopSignal();
  int fd() const { return fd_.get(); }
  void raise();
  bool raised() const;
  // Lowers it again, for a service started anew after a stop.
  void clear();

 private:
  FileDescriptor fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace linux_host
