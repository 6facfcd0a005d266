// Frame format: the checksum; interface data gathering and the advertisement encoder.
#include <cstdio>
#include <cstring>

#include "tav.h"
#include "tav_nt.h"

// Internet-style sum of 16-bit words read low byte first; an odd last byte counts as a
// signed low-order byte. The receiver uses the same function, so this is the wire format.
ushort tav_checksum(const uchar* p, int count) {
  tav_trace("tav_checksum()\n");
  long long sum = 0;
  int i = 0;
  for (; count - i >= 2; i += 2) sum += p[i] + 256LL * p[i + 1];
  if (count - i == 1) sum += 256LL * static_cast<signed char>(p[i]);
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<ushort>(~sum);
}

// ---------------------------------------------------------------------------------------
// Interface data gathering (phase 1).

namespace {

u32 first_ipv4(const net_device* dev) {
  if (!dev || !dev->ip_ptr || !dev->ip_ptr->ifa_list) return 0;
  return dev->ip_ptr->ifa_list->ifa_local;
}

bool has_ipv4(const net_device* dev) {
  return dev && dev->ip_ptr && dev->ip_ptr->ifa_list;
}

const net_device* bridge_of(const net_device* dev) {
  if (!dev || !dev->br_port || !dev->br_port->br) return nullptr;
  return dev->br_port->br->dev;
}

// The interface's own address, else its bonding master's (or the master's bridge's), else
// its bridge's. Returns whether one was found.
bool find_advertised_address(const net_device* dev, u32& address) {
  const net_device* source = nullptr;
  if (has_ipv4(dev)) {
    source = dev;
  } else if (dev->master) {
    source = has_ipv4(dev->master) ? dev->master : bridge_of(dev->master);
  } else {
    source = bridge_of(dev);
  }
  if (!has_ipv4(source)) return false;
  address = first_ipv4(source);
  return true;
}

// A dotted IPv4 address of four numbers 0 to 255, into network order.
bool parse_ipv4(const char* text, u32& address) {
  uchar bytes[4];
  for (int part = 0; part < 4; ++part) {
    if (*text < '0' || *text > '9') return false;
    int value = 0;
    for (int digits = 0; *text >= '0' && *text <= '9'; ++text, ++digits) {
      value = value * 10 + (*text - '0');
      if (digits == 3 || value > 255) return false;
    }
    bytes[part] = static_cast<uchar>(value);
    if (*text++ != (part == 3 ? '\0' : '.')) return false;
  }
  std::memcpy(&address, bytes, sizeof address);
  return true;
}

bool mgmt_names_interface(const char* text) {
  const size_t len = strnlen(text, TAV_MGMT_ADDRESS_LEN);
  return len > 0 && len < IFNAMSIZ && !std::strchr(text, '/') && !std::strchr(text, ' ');
}

// tav_mgmt_address's address now, when it gives one.
bool mgmt_address(u32& address) {
  const char* text = tav_mgmt_address;
  if (!text[0]) return false;
  if (parse_ipv4(text, address)) return true;
  if (!mgmt_names_interface(text)) return false;
  net_device* dev = dev_get_by_name(text);
  const bool found = has_ipv4(dev);
  if (found) address = first_ipv4(dev);
  dev_put(dev);
  return found;
}

void classify_port(tav_netdevice* device, const char* display_name) {
  const char* inline_part = std::strstr(display_name, "Inline");
  if (!inline_part) {
    device->interface_attr = NotASpecialPort;
  } else if (std::strstr(inline_part, "wan")) {
    device->interface_attr = InlineWANPort;
  } else if (std::strstr(inline_part, "lan")) {
    device->interface_attr = InlineLANPort;
  }
}

}  // namespace

int is_dev_inactive_slave(const tav_netdevice* device) {
  return (device->device->priv_flags & IFF_SLAVE_INACTIVE) != 0;
}

int tav_address_info(tav_netdevice* device) {
  device->AddressLen = IP_ADDR_LEN;
  u32 address = 0;
  const bool found = find_advertised_address(device->device, address);
  // Not the port's own: the capabilities still say it has none.
  const bool from_setting = !found && mgmt_address(address);
  char display_name[TAV_NAME_BUF_LEN];
  tav_mapif_hton(device->name, display_name);
  classify_port(device, display_name);
  device->pbAddress = found || from_setting ? address : 0;
  device->addressOnInterface = found ? 1 : 0;
  device->addressFromSetting = from_setting ? 1 : 0;
  device->valid = 1;
  const auto* b = reinterpret_cast<const uchar*>(&device->pbAddress);
  if (found) {
    tav_trace("tav_address_info: ip address for %s (%s): %d.%d.%d.%d\n", device->name, display_name,
              b[0], b[1], b[2], b[3]);
  } else if (from_setting) {
    tav_trace("tav_address_info: ip address for %s (%s) from tav_mgmt_address %s: %d.%d.%d.%d\n", device->name,
              display_name, tav_mgmt_address, b[0], b[1], b[2], b[3]);
  } else {
    tav_trace("tav_address_info: no ip address associated for %s (%s)\n", device->name,
              display_name);
  }
  return 0;
}

char tav_mgmt_address[TAV_MGMT_ADDRESS_LEN];

void tav_mgmt_address_check() {
  tav_mgmt_address[TAV_MGMT_ADDRESS_LEN - 1] = '\0';
  u32 ignored = 0;
  if (!tav_mgmt_address[0] || parse_ipv4(tav_mgmt_address, ignored) || mgmt_names_interface(tav_mgmt_address)) return;
  printk("<4>TAV: tav_mgmt_address=%s is neither an IPv4 address nor an interface name; not used\n",
         tav_mgmt_address);
  tav_mgmt_address[0] = '\0';
}

int build_dev_specific_data() {
  tav_trace("build_dev_specific_data(): Begin\n");
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    tav_trace("build_dev_specific_data() device name %s\n", device->name);
    if (is_dev_inactive_slave(device) || device->tav_enabled != TAV_IF_ON) continue;
    if (device->interface_status == 0) continue;
    tav_trace("build_dev_specific_data() tav_enabled\n");
    tav_trace("tav_address_info(): Begin; device name %s\n", device->name);
    tav_address_info(device);
    device->sizeofTAVBuffer = 0;
  }
  return 0;
}

int start_tav() {
  tav_trace("== start_tav(): Begin TAV advertisement==\n");
  build_dev_specific_data();
  build_buffer();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Advertisement encoder (phase 2).

namespace {

// The setting texts as one run of the encoder sees them: copied whole under the settings
// lock, so a rewrite in progress is never seen half done.
struct tav_settings_snapshot {
  char hostname[TAV_HOSTNAME_LEN];
  bool has_serial;
  char serial_number[TAV_SERIAL_NUM_LEN];
  bool has_version;
  char version[TAV_VERSION_TEXT_LEN];
  bool has_platform;
  char platform[TAV_PLATFORM_TEXT_LEN];
  int hold_time;
};

void copy_text(char* to, size_t room, const char* from) {
  const size_t n = strnlen(from, room - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

void take_settings_snapshot(tav_settings_snapshot& s) {
  spin_guard_irqsave guard(&tav_settings_lock);
  copy_text(s.hostname, sizeof s.hostname, tavcommon->hostname);
  const char* serial = tavcommon->serial_number.load();
  const char* version = tavcommon->logical_version.load();
  const char* platform = tavcommon->logical_platform.load();
  s.has_serial = serial != nullptr;
  s.has_version = version != nullptr;
  s.has_platform = platform != nullptr;
  if (serial) copy_text(s.serial_number, sizeof s.serial_number, serial);
  if (version) copy_text(s.version, sizeof s.version, version);
  if (platform) copy_text(s.platform, sizeof s.platform, platform);
  s.hold_time = tavcommon->tavHoldTime;
}

// Appends at sizeofTAVBuffer and never past the buffer's capacity, which is at least the
// longest advertisement.
void put_byte(tav_netdevice* device, uchar byte) {
  if (device->sizeofTAVBuffer < device->capacity) device->pTAVBuffer[device->sizeofTAVBuffer] = byte;
  ++device->sizeofTAVBuffer;
}

void put_u16(tav_netdevice* device, uint value) {
  put_byte(device, static_cast<uchar>(value >> 8));
  put_byte(device, static_cast<uchar>(value & 0xFF));
}

void put_bytes(tav_netdevice* device, const void* bytes, size_t count) {
  const auto* p = static_cast<const uchar*>(bytes);
  for (size_t i = 0; i < count; ++i) put_byte(device, p[i]);
}

void put_at(tav_netdevice* device, uint position, uchar byte) {
  if (position < device->capacity) device->pTAVBuffer[position] = byte;
}

void put_text_tlv(tav_netdevice* device, ushort code, const char* text) {
  const size_t length = std::strlen(text);
  put_u16(device, code);
  put_u16(device, static_cast<uint>(length + 4));
  put_bytes(device, text, length);
}

void put_builtin_tlv(tav_netdevice* device, ushort code, const char* text, int length) {
  put_u16(device, code);
  put_u16(device, static_cast<uint>(length + 4));
  put_bytes(device, text, static_cast<size_t>(length));
}

const uchar* default_protocol_identifier(int protocol) {
  return protocol == AppleTalk ? TAV_PROTOCOL_AppleTalk : TAV_PROTOCOL_DECNET;
}

int choose_address_protocol(const net_device* dev) {
  if (dev->ip_ptr) return IP;
  if (dev->atalk_ptr) return AppleTalk;
  if (dev->dn_ptr) return DECNET;
  return IP;
}

int add_ip_info(tav_netdevice* device) {
  tav_trace("add_ip_info(): Begin\n");
  put_byte(device, 0);
  put_byte(device, static_cast<uchar>(device->AddressLen & 0xFF));
  tav_trace("add_ip_info() bAddressLen %d\n", device->AddressLen);
  put_bytes(device, &device->pbAddress, IP_ADDR_LEN);
  const auto* b = reinterpret_cast<const uchar*>(&device->pbAddress);
  if (device->pbAddress != 0)
    tav_trace("add_ip_info() ip address: %d.%d.%d.%d\n", b[0], b[1], b[2], b[3]);
  else
    tav_trace("add_ip_info() address is empty\n");
  return 0;
}

int default_protocol_info(tav_netdevice* device) {
  tav_trace("default_protocol_info(): Begin\n");
  static constexpr uchar zero_address[] = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  put_bytes(device, zero_address, sizeof zero_address);
  return 0;
}

uint add_address_sub_field(tav_netdevice* device) {
  const uint start = device->sizeofTAVBuffer;
  const int protocol = choose_address_protocol(device->device);
  const uchar protocol_type = protocol == IP ? TAV_NLPID_FORMAT : TAV_8022_FORMAT;
  tav_trace("add_address_sub_field(): Begin. ProtocolID %d = IP\n", IP);
  tav_trace("add_address_sub_field() ProtocolID %d\n", protocol);
  tav_trace("add_address_sub_field() bProtocolType %d (NLPID = 1)\n", protocol_type);
  put_byte(device, protocol_type);
  if (protocol == IP) {
    put_byte(device, TAV_NLPID_LEN);
    put_byte(device, TAV_PROTOCOL_IP);
    add_ip_info(device);
    tav_trace("add_address_sub_field() add_ip_info() OK TAV_PROTOCOL_IP %x\n", TAV_PROTOCOL_IP);
  } else {
    put_byte(device, TAV_8022_LEN);
    put_bytes(device, default_protocol_identifier(protocol), TAV_8022_LEN);
    default_protocol_info(device);
  }
  return device->sizeofTAVBuffer - start;
}

int add_device_id(tav_netdevice* device, const tav_settings_snapshot& s) {
  tav_trace("add_device_id(): Begin. Device-ID TLV: 0x0001 \n");
  char device_id[100];
  if (s.has_serial) {
    tav_trace("add_device_id() hostname %s serial_number %s\n", s.hostname, s.serial_number);
    // 63 + 31 + 2 characters and the NUL fit the 100 bytes.
    std::snprintf(device_id, sizeof device_id, "%s(%s)", s.hostname, s.serial_number);
    tav_trace("add_device_id(): DeviceID:  %s\n", device_id);
  } else {
    tav_trace("add_device_id() ## /proc/net/tav/tav_serial_num is empty\n");
    copy_text(device_id, sizeof device_id, s.hostname);
    tav_trace("add_device_id(): serial_number == NULL DeviceID:  %s\n", device_id);
  }
  put_text_tlv(device, DeviceID, device_id);
  return 0;
}

int add_address(tav_netdevice* device) {
  const auto* b = reinterpret_cast<const uchar*>(&device->pbAddress);
  tav_trace("add_address(): Begin. Address TLV: 0x0002; ip address: %d.%d.%d.%d\n", b[0], b[1],
            b[2], b[3]);
  put_u16(device, Address);
  const uint length_at = device->sizeofTAVBuffer;
  put_u16(device, 0);
  const uint count_at = device->sizeofTAVBuffer;
  put_bytes(device, "\0\0\0\0", 4);
  const uint written = add_address_sub_field(device);
  put_at(device, length_at, static_cast<uchar>((written + 8) >> 8));
  put_at(device, length_at + 1, static_cast<uchar>((written + 8) & 0xFF));
  put_at(device, count_at + 3, 1);
  tav_trace("add_address() return 0\n");
  return 0;
}

int add_port_id(tav_netdevice* device) {
  tav_trace("add_port_id(): Begin. Port-ID TLV: 0x0003\n");
  char port_name[TAV_NAME_BUF_LEN];
  tav_mapif_hton(device->name, port_name);
  tav_trace("add_port_id(): PortID:  %s\n", port_name);
  put_text_tlv(device, PortID, port_name);
  return 0;
}

ulong capabilities_of(const tav_netdevice* device) {
  switch (device->interface_attr) {
    case NotASpecialPort:
      return TAV_CAP_HOST;
    case InlineLANPort:
      return TAV_CAP_TRANS_BRIDGE;
    case InlineWANPort:
      return device->addressOnInterface ? (TAV_CAP_TRANS_BRIDGE | TAV_CAP_HOST) : TAV_CAP_TRANS_BRIDGE;
  }
  tav_trace("%s is of unrecognized type %d.\n", device->name, static_cast<int>(device->interface_attr));
  return TAV_CAP_HOST;
}

int add_capabilities(tav_netdevice* device) {
  tav_trace("add_capabilities(): Begin. Capabilities TLV: 0x0004\n");
  put_u16(device, Capabilities);
  put_u16(device, 8);
  put_bytes(device, "\0\0\0", 3);
  device->capabilities = capabilities_of(device);
  tav_trace("add_capabilities() %lx\n", device->capabilities);
  put_byte(device, static_cast<uchar>(device->capabilities & 0xFF));
  return 0;
}

int add_version(tav_netdevice* device, const tav_settings_snapshot& s) {
  tav_trace("add_version(): Begin. Version TLV: 0x0005\n");
  if (s.has_version) {
    put_text_tlv(device, Version, s.version);
    tav_trace("add_version : version  %s\n", s.version);
  } else {
    put_builtin_tlv(device, Version, VERSION, VERSION_LEN);
    tav_trace("tav packet info: version:  %s\n", VERSION);
  }
  return 0;
}

int add_platform(tav_netdevice* device, const tav_settings_snapshot& s) {
  tav_trace("add_platform(): Begin. Platform TLV: 0x0006\n");
  if (s.has_platform) {
    put_text_tlv(device, Platform, s.platform);
    tav_trace("add_platform(): Platform:  %s\n", s.platform);
  } else {
    put_builtin_tlv(device, Platform, PLATFORM, PLATFORM_LEN);
    tav_trace("add_platform(): Platform:  %s\n", PLATFORM);
  }
  return 0;
}

int add_tav_header(tav_netdevice* device, const tav_settings_snapshot& s) {
  tav_trace("add_tav_header: holdtime %d\n", s.hold_time);
  device->sizeofTAVBuffer = TAV_SNAP_LEN;
  put_byte(device, 1);
  put_byte(device, static_cast<uchar>(s.hold_time & 0xFF));
  put_byte(device, 0);
  put_byte(device, 0);
  device->valid = 1;
  return 0;
}

int add_tav_variable_length_fields(tav_netdevice* device, const tav_settings_snapshot& s) {
  add_device_id(device, s);
  add_address(device);
  add_port_id(device);
  add_capabilities(device);
  add_version(device, s);
  add_platform(device, s);
  return 0;
}

void encode_record(tav_netdevice* device, const tav_settings_snapshot& s) {
  add_tav_header(device, s);
  add_tav_variable_length_fields(device, s);
  update_tav_header(device);
}

}  // namespace

int update_tav_header(tav_netdevice* device) {
  tav_trace("update_tav_header()\n");
  const uint end = device->sizeofTAVBuffer < device->capacity ? device->sizeofTAVBuffer : device->capacity;
  const ushort checksum = tav_checksum(device->pTAVBuffer + TAV_SNAP_LEN, static_cast<int>(end - TAV_SNAP_LEN));
  put_at(device, 7, static_cast<uchar>(checksum & 0xFF));
  put_at(device, 8, static_cast<uchar>(checksum >> 8));
  device->valid = 1;
  return 0;
}

int tav_build_one(tav_netdevice* device, int hold_time) {
  tav_trace("tav_build_one(): Begin; device name %s\n", device->name);
  tav_settings_snapshot s;
  take_settings_snapshot(s);
  s.hold_time = hold_time;
  tav_address_info(device);
  device->sizeofTAVBuffer = 0;
  encode_record(device, s);
  return 0;
}

int build_buffer() {
  tav_trace("build_buffer(): Begin\n");
  tav_settings_snapshot s;
  take_settings_snapshot(s);
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    tav_trace("build_buffer() device->name %s\n", device->name);
    // A record skipped here holds no advertisement this cycle (its address phase emptied
    // it); an interface that comes back up before the send must not send it empty.
    if (device->tav_enabled != TAV_IF_ON || device->interface_status == 0 || device->valid == 0) {
      device->valid = 0;
      continue;
    }
    encode_record(device, s);
  }
  return 0;
}
