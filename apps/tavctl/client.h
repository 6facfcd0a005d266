// tavctl's end of a control socket: one connection, JSON lines each way. tavd serves two:
// a read-only one for any user, and one for changes that root alone may open.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "unique_fd.h"

namespace tavctl {

using Json = nlohmann::ordered_json;

// Thrown when the daemon cannot be reached or its answer cannot be read; the text says
// which, for the user.
struct ClientError {
  std::string message;
};

class Connection {
 public:
  enum class Purpose { read, change };

  // Connects to the socket at `path`, for reading or for changes (which says what a
  // refusal means); throws ClientError, also when the server is not tavd.
  explicit Connection(const std::string& path, Purpose purpose = Purpose::read);

  // Sends one request and reads its answer (throws ClientError), giving up after a few
  // seconds of silence.
  Json request(const Json& request);
  // From here on, next() waits for as long as it takes (monitor).
  void clear_timeout();
  // The next line from the daemon; nothing once the daemon closed the connection. Throws ClientError on a line that is no JSON.
  std::optional<Json> next();

 private:
  void send(const Json& request);
  std::optional<std::string> read_line();

  std::string path_;
  tav_control::UniqueFd fd_;
  std::string buffer_;
};

}  // namespace tavctl
