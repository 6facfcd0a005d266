#include "signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace tavd {

namespace {

sigset_t daemon_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGHUP}) sigaddset(&set, sig);
  return set;
}

Wake as_wake(int sig) {
  switch (sig) {
    case SIGUSR1:
      return Wake::figures;
    case SIGHUP:
      return Wake::reload;
    default:
      return Wake::stop;
  }
}

}  // namespace

Signals::Signals() {
  const sigset_t set = daemon_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC);
}

Signals::~Signals() {
  if (fd_ >= 0) close(fd_);
}

Wake Signals::wait(int lost_fd, int part_fd) {
  if (fd_ < 0) {  // no descriptor: the signals alone
    const sigset_t set = daemon_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    last_ = sig;
    return as_wake(sig);
  }
  for (;;) {
    // The part answers only requests: POLLRDHUP is its end, not an answer another thread
    // waits for.
    pollfd fds[3] = {{fd_, POLLIN, 0}, {lost_fd, POLLIN, 0}, {part_fd, POLLRDHUP, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return Wake::stop;
    }
    if (fds[2].revents) return Wake::part_lost;
    if (fds[1].revents) return Wake::files_lost;
    signalfd_siginfo info{};
    if (read(fd_, &info, sizeof info) != sizeof info) continue;
    last_ = static_cast<int>(info.ssi_signo);
    return as_wake(last_);
  }
}

const char* Signals::last_signal() const {
  switch (last_) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

}  // namespace tavd
