// The system calls that the unprivileged part may make once it has set up: one list,
// installed on every thread. A call outside it ends the process with a line naming the
// call, never silently.
#pragma once

#include <string>

namespace tavd {

// The exit status of a process that made a call outside the list (128 + SIGSYS, as a
// shell shows a process ended by that signal).
inline constexpr int kRefusedCallStatus = 159;

// The filters stack: the start's, installed at the privilege drop, still lets the receive
// rings be set up; the serving one, installed over it once they are, lets through only
// what serving needs.
enum class FilterStage { start, serving };

// Installs the stage's list on every thread of the process (no_new_privs is set with it).
// An empty text, or what failed.
std::string install_syscall_filter(FilterStage stage = FilterStage::serving);

}  // namespace tavd
