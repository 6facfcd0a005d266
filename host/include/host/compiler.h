// Accesses to a word that other contexts read or write at the same time under no lock in
// common, as the kernel's READ_ONCE and WRITE_ONCE: each is one whole load or store, never
// torn, merged or repeated by the compiler, and orders nothing else.
#pragma once

#include <atomic>
#include <type_traits>

namespace host {

template <typename T>
T read_once(const T& word) {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <typename T, typename V>
void write_once(T& word, V value) {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
  std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}

}  // namespace host

#define READ_ONCE(x) (host::read_once(x))
#define WRITE_ONCE(x, value) (host::write_once((x), (value)))
