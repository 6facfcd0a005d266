// tavctl's end of a control socket: one connection, JSON lines each way. tavd serves two:
// a read-only one for any user, and one for changes that root alone may open.
//
// Whatever answers is treated as outside input, for root runs tavctl: a change goes only
// to a socket file of root's whose server listened as root; the connection, the request
// and its whole answer share one deadline; an answer nested deeper than any tavd sends is
// refused before it is parsed; every text is escaped before it is shown (output.h).
#pragma once

#include <chrono>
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
  using Clock = std::chrono::steady_clock;
  // From the connect to the end of the answer.
  static constexpr std::chrono::seconds kAnswerWait{10};

  // Connects to the socket at `path`, for reading or for changes (which says what a
  // refusal means, and asks a server of root's); throws ClientError, also when the
  // server is not tavd.
  explicit Connection(const std::string& path, Purpose purpose = Purpose::read);

  // Sends one request and reads its answer (throws ClientError), within the deadline
  // that began with the connection.
  Json request(const Json& request);
  // From here on, next() waits for as long as it takes (monitor).
  void clear_timeout() { deadline_.reset(); }
  // The next line from the daemon; nothing once the daemon closed the connection. Throws
  // ClientError on a line that is no JSON object, or nests too deep.
  std::optional<Json> next();

 private:
  void connect_by(const std::string& path);
  void send(const Json& request);
  std::optional<std::string> read_line();
  // Waits for the socket to be ready for `events`; throws ClientError past the deadline.
  void wait_for(short events);

  std::string path_;
  tav_control::UniqueFd fd_;
  std::string buffer_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace tavctl
