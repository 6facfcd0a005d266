// The configuration decoder: the ten sysctl settings, their buffers and what a written
// setting changes.
#include <cstdio>
#include <cstring>

#include "host/text.h"
#include "tav.h"

namespace {

// The setting buffers, zero at load, NUL-terminated. Written only under tav_settings_lock
// (and tav_config_lock), so a reader copying one under the settings lock sees it whole.
char hold_time[32];
char timer[32];
char global_run[32];
char hostname[TAV_HOSTNAME_LEN];
char int_enable[32];
char int_disable[32];
char version[TAV_VERSION_TEXT_LEN];
char interfaces[512];
char platform[TAV_PLATFORM_TEXT_LEN];
char serial_num[TAV_SERIAL_NUM_LEN];
// The version text as advertised: `version` with every "!" made a line feed.
char version_str[TAV_VERSION_TEXT_LEN];

constexpr int TAV_SETTING_ROOM = 512;  // the longest buffer
constexpr int TAV_MAX_FIELDS = TAV_MAX_ETH_INTERFACES;
constexpr int TAV_ETH_SUFFIX_MAX = 2;
constexpr int TAV_DISPLAY_TEXT_MAX = TAV_MAPPED_NAME_ROOM - 1;

// Serialises setting writes from the buffer store to the end of their effect, so that two
// writers never interleave (a switch turned on and off at once, two map rebuilds). Taken
// only by the write handlers, before any other lock of the module.
spinlock_t tav_config_lock;

constexpr ctl_table tav_setting_row(int ctl_name, const char* procname, char* data, int maxlen) {
  return {.ctl_name = ctl_name, .procname = procname, .data = data, .maxlen = maxlen,
          .mode = 0644, .child = nullptr, .proc_handler = tav_proc_dostring,
          .strategy = tav_sysctl_string};
}

}  // namespace

ctl_table tav_table[] = {
    tav_setting_row(99, TAV_SET_HOLD_TIME, hold_time, sizeof hold_time),
    tav_setting_row(100, TAV_SET_TIMER, timer, sizeof timer),
    tav_setting_row(101, TAV_SET_GLOBAL_RUN, global_run, sizeof global_run),
    tav_setting_row(102, TAV_SET_HOSTNAME, hostname, sizeof hostname),
    tav_setting_row(103, TAV_SET_INT_ENABLE, int_enable, sizeof int_enable),
    tav_setting_row(104, TAV_SET_INT_DISABLE, int_disable, sizeof int_disable),
    tav_setting_row(105, TAV_SET_VERSION, version, sizeof version),
    tav_setting_row(106, TAV_SET_INTERFACES, interfaces, sizeof interfaces),
    tav_setting_row(107, TAV_SET_PLATFORM, platform, sizeof platform),
    tav_setting_row(108, TAV_SET_SERIAL_NUM, serial_num, sizeof serial_num),
    {},
};

// The rooms that tav_names.h gives the status interface's readers are these buffers'.
constexpr bool tav_rooms_agree() {
  const int rooms[] = {sizeof hold_time, sizeof timer,      sizeof global_run, sizeof hostname,
                       sizeof int_enable, sizeof int_disable, sizeof version,   sizeof interfaces,
                       sizeof platform,  sizeof serial_num};
  for (int i = 0; i < TAV_SETTINGS; i++)
    if (rooms[i] != tav_setting_names[i].room) return false;
  return sizeof rooms / sizeof rooms[0] == TAV_SETTINGS;
}
static_assert(tav_rooms_agree());

namespace {

ctl_table tav_net_table[] = {
    {.ctl_name = 98, .procname = "tav", .mode = 0555, .child = tav_table},
    {},
};

}  // namespace

ctl_table tav_root_table[] = {
    {.ctl_name = CTL_NET, .procname = "net", .mode = 0555, .child = tav_net_table},
    {},
};

// ---------------------------------------------------------------------------------------
// Small helpers.

char* strrep(char* to, const char* from, char old_char, char new_char, size_t room) {
  size_t i = 0;
  for (; i + 1 < room && from[i] != '\0'; ++i) to[i] = from[i] == old_char ? new_char : from[i];
  if (room > 0) to[i] = '\0';
  return to;
}

boolean is_valid_platform(const char* str, int len) {
  tav_trace("is_valid_platform(): Begin\n");
  for (int i = 0; i < len && str[i] != '\0'; ++i) {
    const char c = str[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 1;
  }
  return 0;
}

// An interface switched on starts fast; one switched off says its last word first.
int interface_tav_enable(int enable, const char* if_name) {
  tav_trace("interface_tav_enable(): Begin\n");
  spin_guard_irqsave cycle(&tav_cycle_lock);
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    if (std::strncmp(device->name, if_name, IFNAMSIZ) != 0 || std::strlen(if_name) >= IFNAMSIZ) continue;
    if (enable) {
      if (device->tav_enabled.exchange(TAV_IF_ON) != TAV_IF_ON) tav_fast_start_locked(device);
      continue;
    }
    if (tav_advertising) tav_leave_one(device);
    device->tav_enabled = TAV_IF_OFF;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The interface-name map.

namespace {

// Cuts the text at every "#"; the text after the last "#" is no entry. Returns the number
// of entries, at most TAV_MAX_FIELDS - 1.
int tav_split_fields(char* sBuffer, char* pFields[TAV_MAX_FIELDS]) {
  int fields = 1;
  pFields[0] = sBuffer;
  for (char* p = sBuffer; *p != '\0'; ++p) {
    if (*p != '#') continue;
    *p = '\0';
    if (fields < TAV_MAX_FIELDS) pFields[fields++] = p + 1;
  }
  return fields - 1;
}

bool tav_only_blanks(const char* text) { return text[std::strspn(text, " ")] == '\0'; }

// "Ethernet 1/0" becomes "Ethernet1/0" and "InlinePort 1/0/lan" "InlinePort1/0/lan". Text
// that does not match its pattern whole (numbers missing, a fourth word longer than 4
// characters, anything after it) is kept as written. Either way it fits tav_name.
void tav_normalise_display_text(const char* display, char* tav_name) {
  char if_type[TAV_MAPPED_NAME_ROOM];
  char lanwan[5];
  int if_slot = 0;
  int if_port = 0;
  int used = -1;
  const size_t room = TAV_MAPPED_NAME_ROOM;
  int written = -1;
  if (std::strstr(display, "InlinePort")) {
    if (std::sscanf(display, "%24s %9d/%9d/%4s%n", if_type, &if_slot, &if_port, lanwan, &used) == 4 &&
        used >= 0 && tav_only_blanks(display + used))
      written = std::snprintf(tav_name, room, "%s%d/%d/%s", if_type, if_slot, if_port, lanwan);
  } else if (std::sscanf(display, "%24s %9d/%9d%n", if_type, &if_slot, &if_port, &used) == 3 &&
             used >= 0 && tav_only_blanks(display + used)) {
    written = std::snprintf(tav_name, room, "%s%d/%d", if_type, if_slot, if_port);
  }
  if (written < 0 || static_cast<size_t>(written) >= room) std::snprintf(tav_name, room, "%.24s", display);
}

// One "<suffix> <display text>" entry into `entry`; false when it cannot be taken.
bool tav_parse_map_entry(const char* field, tav_eth* entry) {
  const char* space = std::strchr(field, ' ');
  if (!space) {
    tav_trace("tav_ethernet_interfaces: Wrong Ethernet Interface format\n");
    return false;
  }
  const int suffix_len = static_cast<int>(space - field);
  const char* display = space + 1;
  if (suffix_len > TAV_ETH_SUFFIX_MAX || std::strlen(display) > TAV_DISPLAY_TEXT_MAX) return false;
  std::snprintf(entry->eth_name, sizeof entry->eth_name, "eth%.*s", suffix_len, field);
  tav_normalise_display_text(display, entry->tav_name);
  return true;
}

}  // namespace

// Builds the new map aside, from a copy of the current one, and puts it in place whole
// under the settings lock: a lookup sees every entry either before or after the rewrite.
int tav_ethernet_interfaces() {
  tav_trace("tav_ethernet_interfaces: Begin\n");
  char sBuffer[sizeof interfaces];
  char* pFields[TAV_MAX_FIELDS];
  tav_eth map[TAV_MAX_ETH_INTERFACES];
  std::memcpy(sBuffer, interfaces, sizeof sBuffer);
  sBuffer[sizeof sBuffer - 1] = '\0';
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    std::memcpy(map, EthInterfaces, sizeof map);
  }
  const int count = tav_split_fields(sBuffer, pFields);
  tav_trace("tav_ethernet_interfaces: nTotalEthInterfaceNumber [%d]\n", count);
  bool complete = true;
  for (int i = 0; i < count && complete; ++i) {
    tav_trace("tav_ethernet_interfaces: pFields[%d] %s\n", i, pFields[i]);
    complete = tav_parse_map_entry(pFields[i], &map[i]);
  }
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    std::memcpy(EthInterfaces, map, sizeof map);
    nTotalEthInterfaceNumber = count;
  }
  for (int i = 0; complete && i < count; ++i)
    tav_trace("tav_ethernet_interfaces: %s -> %s\n", map[i].eth_name, map[i].tav_name);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The decoder: one action per setting.

namespace {

constexpr const char* TAV_USER_COMMAND_NUMBER = "tav_decode_user_command: User Command: %s %d \n";
constexpr const char* TAV_USER_COMMAND_TEXT = "tav_decode_user_command: User Command: %s %s \n";

int tav_setting_number(const char* text, size_t room) {
  return static_cast<int>(simple_strntoul(text, room, 0));
}

// The longest interval whose expiry in ticks the timer can hold.
constexpr ulong TAV_MAX_INTERVAL = 0x7fffffff / HZ;
// The hold time travels in one byte.
constexpr ulong TAV_MAX_HOLD_TIME = 255;

// The seconds a number setting may hold, and how a value outside them is refused.
struct tav_seconds_range {
  const char* setting;
  const char* what;  // as the refusal line names the value kept
  ulong most;
  const char* above;
};

// An interval of 0 or a wrapped one would re-arm the advertisement timer at every tick.
constexpr tav_seconds_range TAV_INTERVAL_RANGE = {TAV_SET_TIMER, "the interval", TAV_MAX_INTERVAL,
                                                  "above 2147483 seconds"};
// A hold time of 0 makes every neighbour drop this host at its next sweep; one above 255
// would be cut to its low byte on the wire.
constexpr tav_seconds_range TAV_HOLD_TIME_RANGE = {TAV_SET_HOLD_TIME, "the hold time", TAV_MAX_HOLD_TIME,
                                                   "above 255 seconds"};

// Why a text is refused, or null when it is a usable number of seconds.
const char* tav_seconds_refusal(const char* text, const tav_seconds_range& range, ulong& seconds) {
  char* end = nullptr;
  seconds = simple_strtoul(text, &end, 0);
  if (end == text) return "not a number";
  // More significant digits than any base can hold without wrapping is too large whatever
  // they read as.
  const char* digits = text + (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0);
  while (digits < end && *digits == '0') ++digits;
  if (end - digits > 12 || seconds > range.most) return range.above;
  if (seconds < 1) return "below 1 second";
  return nullptr;
}

// Stores the number of seconds in `field`, or keeps it with a line saying why.
bool tav_set_seconds(const char* text, const tav_seconds_range& range, std::atomic<int>& field) {
  ulong seconds = 0;
  if (const char* why = tav_seconds_refusal(text, range, seconds)) {
    const int shown = static_cast<int>(std::strcspn(text, "\n\r\t\x7f\x1b"));
    printk("<4>TAV: %s \"%.*s\" refused (%s); %s stays %d sec\n", range.setting, shown, text, why,
           range.what, field.load());
    return false;
  }
  field = static_cast<int>(seconds);
  return true;
}

void tav_set_hold_time(const char* name) {
  if (!tav_set_seconds(hold_time, TAV_HOLD_TIME_RANGE, tavcommon->tavHoldTime)) return;
  tav_trace(TAV_USER_COMMAND_NUMBER, name, tavcommon->tavHoldTime.load());
  const int hold = tavcommon->tavHoldTime;
  const int interval = tavcommon->tavMessageInterval;
  if (hold <= interval)
    printk("<4>TAV: tav_hold_time %d sec is not above the interval of %d sec; neighbours forget this "
           "host between advertisements\n", hold, interval);
}

void tav_set_timer(const char* name) {
  if (!tav_set_seconds(timer, TAV_INTERVAL_RANGE, tavcommon->tavMessageInterval)) return;
  tav_trace(TAV_USER_COMMAND_NUMBER, name, tavcommon->tavMessageInterval.load());
}

void tav_set_global_run(const char* name) {
  const int value = tav_setting_number(global_run, sizeof global_run);
  const boolean old = tavcommon->tavGlobalRun.exchange(value);
  tav_trace(TAV_USER_COMMAND_NUMBER, name, value);
  if (value != 0 && old == 0) {
    enable_tav();
  } else if (value == 0 && old != 0) {
    disable_tav();
  }
}

void tav_set_int_enable(const char* name) {
  tav_trace(TAV_USER_COMMAND_TEXT, name, int_enable);
  interface_tav_enable(1, int_enable);
}

void tav_set_int_disable(const char* name) {
  tav_trace(TAV_USER_COMMAND_TEXT, name, int_disable);
  interface_tav_enable(0, int_disable);
}

void tav_set_interfaces(const char* name) {
  tav_trace(TAV_USER_COMMAND_TEXT, name, interfaces);
  tav_ethernet_interfaces();
}

void tav_set_hostname(const char* name) {
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    std::snprintf(tavcommon->hostname, sizeof tavcommon->hostname, "%s", hostname);
  }
  tav_trace(TAV_USER_COMMAND_TEXT, name, hostname);
}

void tav_set_version(const char* name) {
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    strrep(version_str, version, '!', '\n', sizeof version_str);
  }
  tavcommon->logical_version = version_str;
  tav_trace(TAV_USER_COMMAND_TEXT, name, version);
}

void tav_set_platform(const char* name) {
  if (is_valid_platform(platform, sizeof platform)) {
    tavcommon->logical_platform = platform;
    tav_platform_known = 1;
  }
  tav_trace(TAV_USER_COMMAND_TEXT, name, platform);
}

void tav_set_serial_num(const char* name) {
  tavcommon->serial_number = serial_num;
  tav_trace(TAV_USER_COMMAND_TEXT, name, serial_num);
}

struct tav_user_command {
  const char* procname;
  void (*apply)(const char* procname);
};

constexpr tav_user_command tav_user_commands[] = {
    {TAV_SET_HOLD_TIME, tav_set_hold_time},     {TAV_SET_TIMER, tav_set_timer},
    {TAV_SET_GLOBAL_RUN, tav_set_global_run},   {TAV_SET_INT_ENABLE, tav_set_int_enable},
    {TAV_SET_INT_DISABLE, tav_set_int_disable}, {TAV_SET_INTERFACES, tav_set_interfaces},
    {TAV_SET_HOSTNAME, tav_set_hostname},       {TAV_SET_VERSION, tav_set_version},
    {TAV_SET_PLATFORM, tav_set_platform},       {TAV_SET_SERIAL_NUM, tav_set_serial_num},
};

}  // namespace

int tav_decode_user_command(const char* procname) {
  tav_trace("tav_decode_user_command: recieved command from user space\n");
  if (!tavcommon || !procname) return 0;
  for (const auto& command : tav_user_commands) {
    if (std::strcmp(procname, command.procname) == 0) {
      command.apply(procname);
      break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The two handlers. Each stores into a private copy of the row first; only a store that
// succeeded is put into the live buffer, under the settings lock, and then decoded.

namespace {

ctl_table tav_scratch_row(const ctl_table* table, char* scratch) {
  ctl_table row = *table;
  row.data = scratch;
  if (row.maxlen > TAV_SETTING_ROOM) row.maxlen = TAV_SETTING_ROOM;
  spin_guard_irqsave guard(&tav_settings_lock);
  std::memcpy(scratch, table->data, static_cast<size_t>(row.maxlen));
  return row;
}

void tav_commit_row(ctl_table* table, const ctl_table& row) {
  spin_lock(&tav_config_lock);
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    std::memcpy(table->data, row.data, static_cast<size_t>(row.maxlen));
  }
  tav_decode_user_command(table->procname);
  spin_unlock(&tav_config_lock);
}

}  // namespace

int tav_proc_dostring(ctl_table* table, int write, file* filp, void* buffer, size_t* lenp,
                      loff_t* ppos) {
  if (write && !tav_platform_known && std::strcmp(table->procname, TAV_SET_PLATFORM) != 0)
    return 0;
  char scratch[TAV_SETTING_ROOM];
  ctl_table row = tav_scratch_row(table, scratch);
  const int rc = proc_dostring(&row, write, filp, buffer, lenp, ppos);
  if (rc != 0) return rc;
  if (write) tav_commit_row(table, row);
  return 0;
}

int tav_sysctl_string(ctl_table* table, int* name, int nlen, void* oldval, size_t* oldlenp,
                      void* newval, size_t newlen) {
  char scratch[TAV_SETTING_ROOM];
  ctl_table row = tav_scratch_row(table, scratch);
  const int rc = sysctl_string(&row, name, nlen, oldval, oldlenp, newval, newlen);
  if (rc != 0) return rc;
  if (newval && newlen) tav_commit_row(table, row);
  return 0;
}

void tav_reset_config() {
  spin_guard_irqsave guard(&tav_settings_lock);
  for (const ctl_table* row = tav_table; row->ctl_name != 0; ++row)
    std::memset(row->data, 0, static_cast<size_t>(row->maxlen));
  std::memset(version_str, 0, sizeof version_str);
  std::memset(EthInterfaces, 0, sizeof EthInterfaces);
  nTotalEthInterfaceNumber = 0;
  tav_platform_known = 0;
}
