// What the daemon waits for once it runs: its signals, and the loss of its files.
#pragma once

namespace tavd {

enum class Wake {
  stop,          // SIGTERM or SIGINT
  figures,       // SIGUSR1: print the host's figures
  reload,        // SIGHUP: read the settings file again
  files_lost,    // the mount went away under the daemon
};

class Signals {
 public:
  // Blocks the daemon's signals in this thread, and so in every thread started after it,
  // and takes them through a descriptor of its own.
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // Waits for the next signal, or for lost_fd (when not -1) to become readable.
  Wake wait(int lost_fd);
  // The name of the signal that last woke wait ("SIGTERM"), or "" when none did.
  const char* last_signal() const;

 private:
  int fd_ = -1;
  int last_ = 0;
};

}  // namespace tavd
