// tavctl set --save: the change written where tavd reads it again, so that a reload or a
// restart keeps it. tavctl writes it itself, as root, into a drop-in of tavd's settings
// file (FILE.d/90-tavctl.conf, see tavd.conf(5)): the daemon's unprivileged part never
// writes a file that root later reads.
#pragma once

#include <string>

#include "unique_fd.h"

namespace tavctl {

inline constexpr const char* kDefaultConfig = "/etc/tav/tavd.conf";
inline constexpr const char* kSavedDropIn = "90-tavctl.conf";

// "net.tav.NAME = VALUE" for the drop-in of CONFIG, in place of the line it held for NAME.
// Everything that could stop the save is looked at first, before the change is asked for:
// the value's form, the directory (made when missing; root's alone) and the old drop-in.
// Both throw Failure.
class SavedSetting {
 public:
  SavedSetting(const std::string& config, const std::string& name, const std::string& value);
  // Puts the new drop-in in place at once; its path.
  std::string write() const;

 private:
  std::string path_;
  tav_control::UniqueFd directory_;
  std::string text_;
};

}  // namespace tavctl
