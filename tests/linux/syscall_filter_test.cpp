// tavd's system-call filter, installed in a process of its own (a death test's child):
// a call outside the list ends the process with its line and status, on every thread;
// the calls on it go through.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "syscall_filter.h"

namespace {

void install_or_die() {
  const std::string error = tavd::install_syscall_filter();
  if (!error.empty()) {
    std::fprintf(stderr, "install failed: %s\n", error.c_str());
    _exit(2);
  }
}

void refused_chdir() { [[maybe_unused]] int r = chdir("/"); }
void refused_packet_socket() { [[maybe_unused]] int fd = socket(AF_PACKET, SOCK_RAW, 0); }
[[maybe_unused]] void refused_fork() { [[maybe_unused]] pid_t pid = fork(); }

struct RefusedCall {
  const char* name;
  std::function<void()> call;
  const char* line;  // what the process says before it ends
  bool from_earlier_thread;
};

class RefusedCallTest : public testing::TestWithParam<RefusedCall> {};

// A thread started before the filter was installed makes the call: the filter covers it.
void run(const RefusedCall& c) {
  if (!c.from_earlier_thread) {
    install_or_die();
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
  install_or_die();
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
#if !defined(TAVD_SANITIZER_SYSCALLS)
    // Sanitizer builds allow every clone, for their leak check.
    {"fork", refused_fork, "tavd: system call clone \\(56\\) is not allowed; stopping", false},
#endif
};
INSTANTIATE_TEST_SUITE_P(Calls, RefusedCallTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// What the daemon does after its set-up goes through: a thread, a pipe, a socket of a
// kind it may open, and the exit (under the sanitizers, their leak check with it).
void allowed_calls() {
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
  const int inet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (inet < 0) _exit(6);
  close(inet);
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
