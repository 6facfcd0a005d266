#include "fd.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace linux_host {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::raise() {
  raised_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void StopSignal::clear() {
  raised_.store(false);
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

bool StopSignal::raised() const { return raised_.load(); }

}  // namespace linux_host
