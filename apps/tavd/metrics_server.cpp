#include "metrics_server.h"

#include <microhttpd.h>

#include <cstring>
#include <ctime>
#include <new>

#include "metrics_address.h"
#include "metrics_format.h"

namespace tavd::metrics {

namespace {

constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";

// A response that owns its text; libmicrohttpd frees it when the last connection that
// sends it is done.
MHD_Response* owned_text_response(std::unique_ptr<std::string> text) {
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      text->size(), text->data(), [](void* owned) { delete static_cast<std::string*>(owned); }, text.get());
  if (response) text.release();
  return response;
}

bool queue(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type) {
  if (!response) return false;  // no memory: libmicrohttpd closes the connection
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

bool queue_message(MHD_Connection* connection, unsigned status, const char* message) {
  MHD_Response* response =
      MHD_create_response_from_buffer(std::strlen(message), const_cast<char*>(message), MHD_RESPMEM_PERSISTENT);
  return queue(connection, status, response, "text/plain; charset=utf-8");
}

}  // namespace

struct RequestHandler {
  static MHD_Result on_request(void* server, MHD_Connection* connection, const char* url, const char* method,
                               const char*, const char*, size_t*, void**) {
    return static_cast<Server*>(server)->answer(connection, url, method) ? MHD_YES : MHD_NO;
  }
};

void Server::StopDaemon::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

Server::Server(std::string version) : version_(std::move(version)) {}

Server::~Server() { stop(); }

std::string Server::start(std::string_view listen) {
  const std::optional<ListenAddress> address = parse_listen_address(listen);
  if (!address) return "--metrics-listen: not ADDR:PORT or [ADDR]:PORT: " + std::string(listen);
  start_time_ = static_cast<double>(std::time(nullptr));
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (address->ipv6) flags |= MHD_USE_IPv6;
  daemon_.reset(MHD_start_daemon(
      flags, 0, nullptr, nullptr, &RequestHandler::on_request, this,  //
      MHD_OPTION_SOCK_ADDR, &address->storage,                      //
      MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,                       //
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,                 //
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,           //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory,           //
      MHD_OPTION_END));
  if (!daemon_) return "--metrics-listen: cannot listen at " + std::string(listen);
  return {};
}

void Server::stop() { daemon_.reset(); }

bool Server::answer(MHD_Connection* connection, std::string_view url, std::string_view method) {
  if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
    return queue_message(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
  if (url != "/metrics") return queue_message(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n");
  if (MHD_Response* response = metrics_response())
    return queue(connection, MHD_HTTP_OK, response, kExpositionType);
  return queue_message(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "no memory for the metrics\n");
}

MHD_Response* Server::metrics_response() {
  try {
    Snapshot snapshot = take_snapshot();
    snapshot.version = version_;
    snapshot.start_time = start_time_;
    snapshot.scrapes = scrapes_.fetch_add(1, std::memory_order_relaxed);
    return owned_text_response(std::make_unique<std::string>(format_metrics(snapshot)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tavd::metrics
