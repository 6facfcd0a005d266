// rtnetlink: the kernel's links and IPv4 addresses, read once at start and then followed
// by a thread of their own, which applies each batch of changes to the interface records
// under RecordLock (exclusive) and Rtnl, delivering the interface events.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fd.h"
#include "interfaces.h"

struct mnl_socket;

namespace linux_host {

struct LinkRemoved {
  int ifindex = 0;
};
struct AddressRemoved {
  AddressState address;
};
using Change = std::variant<LinkState, LinkRemoved, AddressState, AddressRemoved>;

// Parses one datagram of rtnetlink messages into changes; false on a malformed one.
bool parse_changes(const char* data, size_t size, std::vector<Change>& changes);
// Whether the datagram holds the end (done or error) of the dump with that sequence number.
bool ends_dump(const char* data, size_t size, unsigned seq);

class Netlink {
 public:
  Netlink();
  ~Netlink();
  std::string start();
  void stop();
  ulong resyncs() const { return resyncs_.load(); }

 private:
  struct SocketCloser {
    void operator()(mnl_socket* s) const;
  };
  using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

  void run();
  enum class DumpEnd { complete, interrupted, failed };

  void take_events(std::vector<Change>& changes, bool& overrun);
  void drain();
  bool resync();
  bool dump(int type, unsigned char family, std::vector<Change>& changes);
  DumpEnd read_dump(unsigned seq, std::vector<Change>& changes);

  Socket events_;
  Socket requests_;
  unsigned request_seq_ = 0;
  std::vector<char> buffer_;
  StopSignal stop_;
  std::thread thread_;
  std::atomic<ulong> resyncs_{0};
};

}  // namespace linux_host
