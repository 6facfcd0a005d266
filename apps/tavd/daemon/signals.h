// What the daemon waits for once it runs: its signals, the loss of its files, and the end
// of its privileged part.
#pragma once

namespace tavd {

enum class Wake {
  stop,          // SIGTERM or SIGINT
  figures,       // SIGUSR1: print the host's figures
  reload,        // SIGHUP: read the settings file again
  files_lost,    // the mount went away under the daemon
  part_lost,     // the privileged part ended under the daemon
};

class Signals {
 public:
  // Blocks the daemon's signals in this thread, and so in every thread started after it,
  // and takes them through a descriptor of its own.
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // Waits for the next signal, for LOST_FD (when not -1) to become readable, or for the
  // peer of the socket PART_FD (when not -1) to close its end.
  Wake wait(int lost_fd, int part_fd = -1);
  // The name of the signal that last woke wait ("SIGTERM"), or "" when none did.
  const char* last_signal() const;

 private:
  int fd_ = -1;
  int last_ = 0;
};

}  // namespace tavd
