// tavd's system-call filter, installed in a process of its own (a death test's child):
// a call outside the list ends the process with its line and status, on every thread;
// the calls on it go through.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "syscall_filter.h"

namespace {

// The daemon's order: both made, then the start's filter installed, and (for the serving
// stage) the serving one over it.
void install_or_die(tavd::FilterStage stage = tavd::FilterStage::serving) {
  tavd::CompiledFilter start, serving;
  std::string error = start.compile(tavd::FilterStage::start);
  if (error.empty()) error = serving.compile(tavd::FilterStage::serving);
  if (error.empty()) error = start.install();
  if (error.empty() && stage == tavd::FilterStage::serving) error = serving.install();
  if (!error.empty()) {
    std::fprintf(stderr, "install failed: %s\n", error.c_str());
    _exit(2);
  }
}

void refused_chdir() { [[maybe_unused]] int r = chdir("/"); }
void refused_packet_socket() { [[maybe_unused]] int fd = socket(AF_PACKET, SOCK_RAW, 0); }
void refused_inet_socket() { [[maybe_unused]] int fd = socket(AF_INET, SOCK_STREAM, 0); }
void refused_unix_socket() { [[maybe_unused]] int fd = socket(AF_UNIX, SOCK_DGRAM, 0); }

// A socket made before the filter, as the daemon's are.
int early_socket() {
  static const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd;
}
sockaddr_in loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
void refused_connect() {
  const sockaddr_in to = loopback();
  [[maybe_unused]] int r = connect(early_socket(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
void refused_bind() {
  const sockaddr_in at = loopback();
  [[maybe_unused]] int r = bind(early_socket(), reinterpret_cast<const sockaddr*>(&at), sizeof at);
}
void refused_listen() { [[maybe_unused]] int r = listen(early_socket(), 1); }
void refused_socket_option() {
  const int on = 1;
  [[maybe_unused]] int r = setsockopt(early_socket(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
[[maybe_unused]] void refused_fork() { [[maybe_unused]] pid_t pid = fork(); }

struct RefusedCall {
  const char* name;
  std::function<void()> call;
  const char* line;  // what the process says before it ends
  bool from_earlier_thread;
  tavd::FilterStage stage = tavd::FilterStage::serving;
};

class RefusedCallTest : public testing::TestWithParam<RefusedCall> {};

// A thread started before the filter was installed makes the call: the filter covers it.
void run(const RefusedCall& c) {
  early_socket();
  if (!c.from_earlier_thread) {
    install_or_die(c.stage);
    c.call();
    _exit(0);
  }
  bool installed = false;
  std::mutex m;
  std::condition_variable cv;
  std::thread earlier([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return installed; });
    c.call();
    _exit(0);
  });
  install_or_die(c.stage);
  {
    std::lock_guard lock(m);
    installed = true;
  }
  cv.notify_one();
  earlier.join();
}

TEST_P(RefusedCallTest, EndsTheProcessWithItsLine) {
  const RefusedCall& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(c), testing::ExitedWithCode(tavd::kRefusedCallStatus), c.line);
}

const RefusedCall kRefused[] = {
    {"chdir", refused_chdir, "tavd: system call chdir \\(80\\) is not allowed; stopping", false},
    {"chdir_on_an_earlier_thread", refused_chdir, "tavd: system call chdir \\(80\\) is not allowed; stopping", true},
    {"packet_socket", refused_packet_socket, "tavd: system call socket \\(41\\) is not allowed; stopping", false},
    {"packet_socket_at_start", refused_packet_socket, "tavd: system call socket \\(41\\) is not allowed; stopping",
     false, tavd::FilterStage::start},
    // Serving opens no socket and binds, listens and connects nowhere: all that was done
    // before the drop.
    {"inet_socket", refused_inet_socket, "tavd: system call socket \\(41\\) is not allowed; stopping", false},
    {"unix_socket", refused_unix_socket, "tavd: system call socket \\(41\\) is not allowed; stopping", true},
    {"connect", refused_connect, "tavd: system call connect \\(42\\) is not allowed; stopping", false},
    {"connect_at_start", refused_connect, "tavd: system call connect \\(42\\) is not allowed; stopping", false,
     tavd::FilterStage::start},
    {"bind", refused_bind, "tavd: system call bind \\(49\\) is not allowed; stopping", false},
    {"listen", refused_listen, "tavd: system call listen \\(50\\) is not allowed; stopping", false},
    {"socket_option", refused_socket_option, "tavd: system call setsockopt \\(54\\) is not allowed; stopping",
     false},
    // The start's filter lets the rings' options be set, no other.
    {"socket_option_at_start", refused_socket_option,
     "tavd: system call setsockopt \\(54\\) is not allowed; stopping", false, tavd::FilterStage::start},
#if !defined(TAVD_SANITIZER_SYSCALLS)
    // Sanitizer builds allow every clone, for their leak check.
    {"fork", refused_fork, "tavd: system call clone \\(56\\) is not allowed; stopping", false},
#endif
};
INSTANTIATE_TEST_SUITE_P(Calls, RefusedCallTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// What the daemon does after its set-up goes through: a thread, a pipe, the socket options
// it sets and reads, and the exit (under the sanitizers, their leak check with it); an
// ioctl or the removal of a file fails without ending it.
void allowed_calls() {
  early_socket();
  install_or_die();
  int pair[2];
  if (pipe2(pair, O_CLOEXEC) != 0) _exit(3);
  std::thread worker([&] {
    const char byte = 'x';
    if (write(pair[1], &byte, 1) != 1) _exit(4);
  });
  char got = 0;
  if (read(pair[0], &got, 1) != 1 || got != 'x') _exit(5);
  worker.join();
  const int on = 1;
  if (setsockopt(early_socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) _exit(6);
  int domain = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(early_socket(), SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_INET) _exit(7);
  int waiting = 0;
  if (ioctl(pair[0], FIONREAD, &waiting) != -1 || errno != ENOTTY) _exit(8);
  if (unlink("/nonexistent-tavd-test") != -1 || errno != EACCES) _exit(9);
  close(pair[0]);
  close(pair[1]);
  std::fprintf(stderr, "all calls made\n");
  std::exit(0);
}

TEST(AllowedCalls, GoThroughAndTheProcessEndsNormally) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allowed_calls(), testing::ExitedWithCode(0), "all calls made");
}

}  // namespace
