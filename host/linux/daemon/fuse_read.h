// READ requests answered ahead of libfuse, straight from an open file's text: libfuse's
// read would build the file's path, allocate a buffer of the size asked for (a mapped
// block of its own at 128 KiB) and copy the text into it, at every request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace linux_host {

struct ReadRequest {
  uint64_t unique = 0;
  uint64_t fh = 0;  // as the open answered it
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t uid = 0;
};

// The READ in a request as the kernel sent it; nothing for any other request.
std::optional<ReadRequest> read_request(std::span<const char> request);

// Answers one with DATA, or with the negative error number ERROR.
void answer_read(int fuse_fd, const ReadRequest& read, int error, std::span<const char> data);

}  // namespace linux_host
