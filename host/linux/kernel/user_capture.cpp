#include "user_capture.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace linux_host {

namespace {

thread_local Capture* active = nullptr;

}  // namespace

UserWindow::UserWindow(size_t length) : length_(length) {
  void* at = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  base_ = at == MAP_FAILED ? nullptr : at;
}

UserWindow::~UserWindow() {
  if (base_) munmap(base_, length_);
}

Capture::Capture(const UserWindow& window, TextBuffer& into) : window_(window.addresses()), into_(into) {
  into_.size = 0;
  active = this;
}

Capture::~Capture() { active = nullptr; }

bool Capture::copy(void* to, const void* from, unsigned long n, unsigned long& not_copied) {
  if (!active || active->window_.empty()) return false;
  const auto* at = static_cast<const char*>(to);
  const char* base = active->window_.data();
  if (at < base || at >= base + active->window_.size()) return false;
  const auto offset = static_cast<size_t>(at - base);
  const bool inside = n <= active->window_.size() - offset;
  not_copied = inside && active->take(offset, from, n) ? 0 : n;
  return true;
}

// The text grows only when a handler gives it in pieces; each piece is copied once.
// A buffer held from before that does not fit the first piece is set aside, not freed.
bool Capture::take(size_t offset, const void* from, size_t n) {
  const size_t end = offset + n;
  if (end > into_.capacity || (into_.size == 0 && !fits_closely(into_.capacity, end))) {
    std::unique_ptr<char[]> grown(new (std::nothrow) char[end == 0 ? 1 : end]);
    if (!grown) {
      failed_ = true;
      return false;
    }
    if (into_.size) {
      std::memcpy(grown.get(), into_.bytes.get(), into_.size);
    } else if (into_.capacity > set_aside_.capacity) {
      set_aside_ = std::move(into_);
    }
    into_.bytes = std::move(grown);
    into_.capacity = end;
  }
  if (n) std::memcpy(into_.bytes.get() + offset, from, n);
  if (end > into_.size) {
    if (offset > into_.size) std::memset(into_.bytes.get() + into_.size, 0, offset - into_.size);
    into_.size = end;
  }
  return true;
}

}  // namespace linux_host
