// The parser's file system once it serves, confined with Landlock where the kernel has it:
// what it reads was opened before (the mount's descriptor, the state file's, the metrics
// module) or is handed over by the privileged part, so that it may open by path only the
// few files it reads again while serving, and create, remove, write or run none.
#pragma once

#include <string>
#include <vector>

#include "linux_host/file_descriptor.h"

namespace tavd {

class FileConfinement {
 public:
  // Before the privilege drop, while every file can be reached: the rules that let the
  // parser read the files and directories READABLE (for a directory, what lies beneath
  // it), those that exist.
  void prepare(const std::vector<std::string>& readable);
  // Confines every thread of the process, those running included, to them. Best effort:
  // returns the line that says which Landlock version confines what, or why nothing is
  // confined (an older kernel, a build whose runtime's own threads take no signal). Under
  // the start's system-call filter, before the serving one.
  std::string apply();

 private:
  linux_host::FileDescriptor ruleset_;
  long abi_ = 0;
  std::vector<std::string> allowed_;
  std::string not_confined_;  // why not, when known before apply
};

}  // namespace tavd
