// The TLV decoders: each takes one checked TLV and stores what the entry keeps.
#include <algorithm>
#include <cstring>

#include "host/memory.h"
#include "tav.h"
#include "tav_rcv.h"
#include "tav_report_text.h"

namespace {

constexpr size_t TAV_PROTO_HELLO_HEAD_LEN = 9;  // TLV head, OUI and protocol identifier
constexpr size_t TAV_NATIVE_VLAN_TLV_LEN = 6;
constexpr size_t TAV_DUPLEX_TLV_LEN = 5;
constexpr ushort TAV_DUPLEX_HALF = 2;
constexpr ushort TAV_DUPLEX_FULL = 3;

// Copies at most `room` bytes of the value into a fixed field and ends it with a NUL.
size_t tav_copy_bounded(std::span<const uchar> value, uchar* field, size_t room) {
  const size_t kept = std::min(value.size(), room);
  if (kept) std::memcpy(field, value.data(), kept);
  field[kept] = '\0';
  return kept;
}

}  // namespace

uchar* tav_copy_text(std::span<const uchar> value, gfp_t flags) {
  auto* text = static_cast<uchar*>(kmalloc(value.size() + 1, flags));
  if (!text) return nullptr;
  if (!value.empty()) std::memcpy(text, value.data(), value.size());
  text[value.size()] = '\0';
  return text;
}

void tav_handle_device_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry) {
  tav_trace("tav_handle_device_info(): Begin\n");
  // The name of an entry in the table is the key it was found by: it never changes.
  if (!new_entry && cache_entry->entry_name) return;
  kfree(cache_entry->entry_name);
  cache_entry->entry_name = nullptr;
  cache_entry->entry_name_len = 0;
  const std::span<const uchar> value = item.value();
  uchar* name = tav_copy_text(value, GFP_ATOMIC);
  if (!name) {
    tav_rcv_no_memory("tav_handle_device_info");
    return;
  }
  cache_entry->entry_name = name;
  cache_entry->entry_name_len = static_cast<int>(value.size());
}

void tav_handle_port_id_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_port_id_info(): Begin\n");
  cache_entry->port_id_len =
      static_cast<uchar>(tav_copy_bounded(item.value(), cache_entry->port_id, TAV_PORT_ID_MAX));
  cache_entry->port_text_len = cache_entry->port_id_len;
}

void tav_handle_capabilities_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handl_capabilities_info(): Begin\n");
  const std::span<const uchar> value = item.value();
  // Too short to hold the bit set: the earlier value stays.
  if (value.size() < 4) return;
  cache_entry->capabilities = tav_get32(value, 0);
}

void tav_handle_version_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry) {
  tav_trace("tav_handle_version_info(): Begin\n");
  const std::span<const uchar> value = item.value();
  const size_t n = value.size();
  if (!new_entry && cache_entry->version) {
    // A stored text of length n has room for n bytes and the NUL.
    uchar* stored = cache_entry->version;
    if (static_cast<size_t>(tav_version_len(cache_entry)) == n) {
      if (n && std::memcmp(stored, value.data(), n) != 0) {
        std::memcpy(stored, value.data(), n);
        stored[n] = '\0';
      }
      cache_entry->version_len = static_cast<int>(n);
      return;
    }
  }
  kfree(cache_entry->version);
  cache_entry->version = tav_copy_text(value, GFP_ATOMIC);
  cache_entry->version_len = cache_entry->version ? static_cast<int>(n) : 0;
  if (!cache_entry->version) tav_rcv_no_memory("tav_handle_version_info");
}

void tav_handle_platform_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_platform_info(): Begin\n");
  cache_entry->platform_len =
      static_cast<uchar>(tav_copy_bounded(item.value(), cache_entry->platform, TAV_PLATFORM_MAX));
}

void tav_handle_protocol_hello(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_protocol_hello(): Begin\n");
  if (item.bytes().size() < TAV_PROTO_HELLO_HEAD_LEN) return;
  const size_t payload_len = item.bytes().size() - TAV_PROTO_HELLO_HEAD_LEN;
  if (payload_len > TAV_PROTO_HELLO_PAYLOAD_MAX) return;
  auto* node = static_cast<tav_protocol_hello_info*>(kzalloc(sizeof(tav_protocol_hello_info), GFP_ATOMIC));
  if (!node) {
    tav_rcv_no_memory("tav_handle_protocol_hello");
    return;
  }
  tav_protocol_hello_structure& hello = node->proto_hello;
  const std::span<const uchar> value = item.value();
  tav_copy_field(value.first(sizeof(hello.oui)), hello.oui);
  tav_copy_field(value.subspan(sizeof(hello.oui), sizeof(hello.protocolId)), hello.protocolId);
  hello.payload_len = static_cast<ushort>(payload_len);
  tav_copy_field(item.bytes().subspan(TAV_PROTO_HELLO_HEAD_LEN), hello.payload);
  node->next = cache_entry->ph_list;
  cache_entry->ph_list = node;
}

void tav_handle_grm_mgmt_domain(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_grm_mgmt_domain(): Begin\n");
  cache_entry->grm_mgmt_domain_length = static_cast<ushort>(tav_copy_bounded(
      item.value(), reinterpret_cast<uchar*>(cache_entry->grm_mgmt_domain), TAV_GRM_DOMAIN_MAX));
  cache_entry->domain_text_len = static_cast<uchar>(cache_entry->grm_mgmt_domain_length);
  cache_entry->received_grm_mgmt_domain = 1;
}

void tav_handle_native_vlan(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_native_vlan(): Begin\n");
  if (item.bytes().size() != TAV_NATIVE_VLAN_TLV_LEN) return;
  cache_entry->native_vlan = tav_get16(item.value(), 0);
}

void tav_handle_duplex(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handle_duplex(): Begin\n");
  if (item.bytes().size() != TAV_DUPLEX_TLV_LEN) return;
  cache_entry->duplex = (tav_get8(item.value(), 0) & 0x01) ? TAV_DUPLEX_FULL : TAV_DUPLEX_HALF;
}
