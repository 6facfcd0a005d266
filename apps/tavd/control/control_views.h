// The module's read-only views as the control socket's JSON: neighbours, settings in force,
// interfaces, the table and the counters, and the daemon's own figures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "json_text.h"
#include "tav_status.h"

namespace tavd {

// Written out with tav_text::json_text(), which keeps a neighbour's text from acting on a
// terminal.
using Json = nlohmann::ordered_json;

// A neighbour text: its bytes as a JSON string, every byte that is not UTF-8 replaced by
// U+FFFD; when one was, also "<name>_hex" with the bytes as received.
void put_text(Json& object, const char* name, const uchar* bytes, int length, int room);

Json neighbour_json(const tav_status_neighbour& neighbour);
// Every neighbour, in the reports' order. Throws std::bad_alloc when there is no room.
Json neighbours_json();

// The names of the capability bits, as the reports spell them.
Json capability_names(ulong capabilities);

// What the daemon adds to the status: its version, root, sockets and host figures.
struct DaemonFacts {
  std::string version;
  std::string root;
  std::string socket;        // read-only
  std::string admin_socket;  // for changes
  unsigned clients = 0;
  unsigned long events_lost = 0;
};

// Settings, interfaces, table, counters and the daemon; an error text instead when the
// module does not answer.
Json status_json(const DaemonFacts& facts);

// The twelve counters under the traffic report's names, in its order.
Json counters_json(const ulong (&traffic)[TRAFFIC_MAX]);

// The effective value of one setting, or a null JSON value when the name is not one.
Json setting_value(const tav_status_settings& settings, const std::string& name);

}  // namespace tavd
