// The system calls that the unprivileged part may make once it has set up: the lists in
// one place (syscall_filter.cpp), each call with what needs it, installed on every thread.
// A call outside them ends the process with a line naming the call, never silently.
#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

namespace tavd {

// The exit status of a process that made a call outside the list (128 + SIGSYS, as a
// shell shows a process ended by that signal).
inline constexpr int kRefusedCallStatus = 159;

// The filters stack: the start's, installed at the privilege drop, still lets the receive
// rings be set up; the serving one, installed over it once they are, lets through only
// what serving needs.
enum class FilterStage { start, serving };

// A stage's list made into its program before the privilege drop (which holds the files up
// meanwhile), and installed after it.
class CompiledFilter {
 public:
  // An empty text, or what failed.
  std::string compile(FilterStage stage);
  // On every thread of the process, no_new_privs set with it. An empty text, or what
  // failed.
  std::string install() const;

 private:
  std::vector<sock_filter> program_;
};

// Both at once.
std::string install_syscall_filter(FilterStage stage = FilterStage::serving);

}  // namespace tavd
