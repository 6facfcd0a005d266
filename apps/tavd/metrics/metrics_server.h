// The /metrics endpoint: libmicrohttpd driven by a thread of its own, in tavd's metrics
// module. A scrape asks the daemon for its text, which copies a snapshot of the module's
// views (under the module's locks, briefly) and formats it without any; intake and the
// advertisement timer never wait on a scraper.
//
// A scrape always answers: a connection that has not sent its request's headers within
// kHeaderSeconds is cut however it trickles them, one that has not taken its answer within
// kAnswerSeconds too (and one silent for kIdleTimeoutSeconds). Past kPerAddressConnections
// from its address, or kMaxConnections in all, a new connection cuts a waiting one that
// has waited kGraceSeconds rather than being refused; younger ones are cut only past twice
// these bounds (metrics_connections.h). Verified credentials are kept and the bcrypt work
// of wrong passwords is bounded per address and in all (metrics_auth.h). A request's headers fit kRequestMemory bytes. An
// address that cannot be bound is tried again in the background, after 1 s, then twice as
// long each time up to kRetryMaxSeconds; the rest of the daemon runs meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "linux_host/file_descriptor.h"
#include "metrics_address.h"
#include "metrics_auth.h"
#include "metrics_connections.h"
#include "metrics_module.h"
#include "metrics_web.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

namespace tavd::metrics {

class Server {
 public:
  static constexpr unsigned kMaxConnections = 32;
  static constexpr unsigned kPerAddressConnections = 8;
  static constexpr unsigned kHeaderSeconds = 5;
  static constexpr unsigned kAnswerSeconds = 30;
  static constexpr unsigned kGraceSeconds = 1;
  static constexpr unsigned kIdleTimeoutSeconds = 10;
  static constexpr size_t kRequestMemory = 32 * 1024;
  static constexpr unsigned kRetryMaxSeconds = 8;

  Server(std::string version, const tavd_metrics_daemon& daemon);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves at "ADDR:PORT" or "[ADDR]:PORT" from now, or once the address can be bound,
  // with TLS and basic authentication as WEB says (checked beforehand: load_web_setup).
  // What goes wrong is logged; the metrics are then missing, nothing else. Every path asks
  // for the credentials when WEB has users; "/" is a short page naming /metrics.
  void start(std::string_view listen, const WebSetup& web = {});
  // Closes every connection and ends the thread; the module may be stopped afterwards.
  void stop();

 private:
  struct StopDaemon {
    void operator()(MHD_Daemon* daemon) const;
  };
  using Daemon = std::unique_ptr<MHD_Daemon, StopDaemon>;
  friend struct Callbacks;  // libmicrohttpd's, which call the members below

  Daemon open_daemon(std::string& error);
  void run(Daemon daemon, std::string error);
  bool stop_requested(int timeout_ms) const;
  Daemon retry_until_bound(std::string last_error);
  void serve(MHD_Daemon* daemon);
  void cut_expired();

  bool answer(MHD_Connection* connection, std::string_view url, std::string_view method);
  BasicAuth::Answer authorize(MHD_Connection* connection);
  MHD_Response* metrics_response();
  void connection_started(MHD_Connection* connection);
  void connection_closed(MHD_Connection* connection);
  void request_started(MHD_Connection* connection);
  void request_completed(MHD_Connection* connection);

  std::string version_;
  const tavd_metrics_daemon& daemon_;
  std::string listen_;
  WebSetup web_;  // the serving thread's while it runs
  std::unique_ptr<BasicAuth> auth_;  // when web_ has users; the serving thread's
  std::string landing_page_;
  ListenAddress address_;
  double start_time_ = 0;
  uint64_t scrapes_ = 0;  // the serving thread's, as is all below
  ConnectionBudget budget_;
  linux_host::FileDescriptor stop_;  // an eventfd
  std::thread thread_;
};

}  // namespace tavd::metrics
