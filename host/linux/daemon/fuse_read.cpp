#include "fuse_read.h"

#include <linux/fuse.h>
#include <sys/uio.h>

#include <cstring>

namespace linux_host {

namespace {

// What a READ carries before the fields of later kernels: fh, offset, size, read_flags.
constexpr size_t kReadInLeast = 24;
static_assert(offsetof(fuse_read_in, size) + sizeof(uint32_t) <= kReadInLeast);

}  // namespace

std::optional<ReadRequest> read_request(std::span<const char> request) {
  fuse_in_header in{};
  if (request.size() < sizeof in + kReadInLeast) return std::nullopt;
  std::memcpy(&in, request.data(), sizeof in);
  if (in.opcode != FUSE_READ || in.len > request.size() || in.len < sizeof in + kReadInLeast) return std::nullopt;
  fuse_read_in args{};
  std::memcpy(&args, request.data() + sizeof in, kReadInLeast);
  return ReadRequest{.unique = in.unique, .fh = args.fh, .offset = args.offset, .size = args.size, .uid = in.uid};
}

// A reply the kernel no longer waits for (the reader was interrupted) is refused with
// ENOENT: nothing is owed then.
void answer_read(int fuse_fd, const ReadRequest& read, int error, std::span<const char> data) {
  if (error) data = {};
  fuse_out_header out{.len = static_cast<uint32_t>(sizeof out + data.size()), .error = error, .unique = read.unique};
  iovec parts[2] = {{&out, sizeof out}, {const_cast<char*>(data.data()), data.size()}};
  (void)!writev(fuse_fd, parts, data.empty() ? 1 : 2);
}

}  // namespace linux_host
