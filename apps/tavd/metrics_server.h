// The /metrics endpoint: libmicrohttpd on a thread of its own. A scrape copies a snapshot
// of the module's views (under the module's locks, briefly) and formats it without any;
// intake and the advertisement timer never wait on a scraper. Bounded: at most
// kMaxConnections at once (more are refused), kIdleTimeoutSeconds of silence closes a
// connection, and a request's headers fit kRequestMemory bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

namespace tavd::metrics {

class Server {
 public:
  static constexpr unsigned kMaxConnections = 32;
  static constexpr unsigned kIdleTimeoutSeconds = 10;
  static constexpr size_t kRequestMemory = 32 * 1024;

  explicit Server(std::string version);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens at "ADDR:PORT" or "[ADDR]:PORT" and serves. An empty text, or what went wrong.
  std::string start(std::string_view listen);
  // Closes every connection and ends the thread; the module may be stopped afterwards.
  void stop();

 private:
  struct StopDaemon {
    void operator()(MHD_Daemon* daemon) const;
  };
  friend struct RequestHandler;  // libmicrohttpd's callback, which calls answer()
  bool answer(MHD_Connection* connection, std::string_view url, std::string_view method);
  MHD_Response* metrics_response();

  std::string version_;
  double start_time_ = 0;
  std::atomic<uint64_t> scrapes_{0};
  std::unique_ptr<MHD_Daemon, StopDaemon> daemon_;
};

}  // namespace tavd::metrics
