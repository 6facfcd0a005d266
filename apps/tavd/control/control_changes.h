// The changes tavctl asks for, made as an operator would make them: by writing the module's
// files, with every rule of the files as it is. Each compares the status before and after
// and says what changed, or why nothing did (the platform gate, a refused value, an
// unknown interface).
#pragma once

#include "control_views.h"

namespace tavd {

// {"ok": true, "message": ..., "warnings": [...]} or {"ok": false, "error": ...}.
Json set_setting(const std::string& name, const std::string& value);
// Whether the module holds `value` for the setting (its file name) now.
bool setting_took(const std::string& name, const std::string& value);
Json switch_interface(const std::string& interface, bool on);
// What: "neighbours" or "counters".
Json clear(const std::string& what);
// Kind: "pkt", "event", "adj" or "ip".
Json switch_debug(const std::string& kind, bool on);

}  // namespace tavd
