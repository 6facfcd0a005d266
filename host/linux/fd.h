// An owned file descriptor.
#pragma once

#include <unistd.h>

#include <atomic>
#include <utility>

namespace linux_host {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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
