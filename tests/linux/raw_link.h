// Raw frames on one interface, for the frame tool: kept apart from the module's headers,
// whose interface constants clash with the C library's.
#pragma once

#include <vector>

namespace rawlink {

using Frame = std::vector<unsigned char>;

// Sends each frame `count` times; exits the program on failure.
void send(const char* iface, const Frame& frame, long count);
// Sends the frames once each, in order, spread evenly over `seconds` (0: at once), from one
// socket; exits the program on failure.
void send_spread(const char* iface, const std::vector<Frame>& frames, double seconds);
// Sends from one thread per frame, in batches, for `seconds`; returns the frames sent.
long flood(const char* iface, const std::vector<Frame>& per_sender, double seconds);
// The same, each sender going round its own list of frames.
long flood_rotating(const char* iface, const std::vector<std::vector<Frame>>& per_sender, double seconds);
// Counts the protocol's frames taken in for `seconds`, as a minimal receiver.
long count(const char* iface, double seconds);

}  // namespace rawlink
