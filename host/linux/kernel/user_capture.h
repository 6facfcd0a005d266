// Texts taken from read handlers without a room of their own. A handler reaches its
// caller's buffer only through copy_to_user, as in the kernel; a capture hands it a window
// of reserved addresses (no memory behind them: a direct write would fault) and takes
// what the handler copies there straight into a buffer of the text's own size.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace linux_host {

// Whether a buffer of `capacity` bytes held from before may serve for `wanted` bytes: it is
// bigger by a little at most, so that what is reused stays close to what it counts.
inline bool fits_closely(size_t capacity, size_t wanted) {
  return capacity >= wanted && capacity - wanted <= wanted / 4 + 4096;
}

// A text's bytes: `size` of them in use, room for `capacity`.
struct TextBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t capacity = 0;
};

// A range of addresses reserved, never backed: what a handler is given as its buffer.
class UserWindow {
 public:
  explicit UserWindow(size_t length);
  ~UserWindow();
  UserWindow(const UserWindow&) = delete;
  UserWindow& operator=(const UserWindow&) = delete;

  // Empty when the addresses could not be reserved.
  std::span<char> addresses() const { return {static_cast<char*>(base_), base_ ? length_ : 0}; }

 private:
  void* base_ = nullptr;
  size_t length_ = 0;
};

// While it lives, copies of this thread into the window land in `into`, at the same
// offset; the first copy reuses the buffer `into` already holds when it is big enough and
// not much bigger.
class Capture {
 public:
  Capture(const UserWindow& window, TextBuffer& into);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Whether a copy found no memory for its bytes.
  bool failed() const { return failed_; }
  // The buffer `into` held before, when the text did not fit it.
  TextBuffer set_aside() { return std::move(set_aside_); }

  // copy_to_user's way in: false when `to` is not in the window of this thread's capture;
  // otherwise sets the bytes not copied.
  static bool copy(void* to, const void* from, unsigned long n, unsigned long& not_copied);

 private:
  bool take(size_t offset, const void* from, size_t n);

  std::span<char> window_;
  TextBuffer& into_;
  TextBuffer set_aside_;
  bool failed_ = false;
};

}  // namespace linux_host
