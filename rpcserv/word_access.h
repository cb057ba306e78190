// Raw loads and stores of 32- and 16-bit words in DSP memory, in the host's own
// byte order. The DSP side may poll a block's words from another thread while
// the host writes them, and another request of the same node may read the same
// bytes, so aligned words are accessed atomically; a misaligned word cannot be,
// and is moved byte by byte, each byte atomically, so that no read is merged or
// dropped and no access races another.
#ifndef RPCSERV_WORD_ACCESS_H
#define RPCSERV_WORD_ACCESS_H

#include <atomic>
#include <cstdint>
#include <cstring>

namespace rpcserv::word_access {

template <class T>
inline bool aligned(const std::uint8_t* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

template <class T>
inline T load(const std::uint8_t* p) {
  if (aligned<T>(p)) {
    // atomic_ref needs a non-const object; the load does not modify it.
    return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<std::uint8_t*>(p))).load();
  }
  std::uint8_t bytes[sizeof(T)];
  auto* source = const_cast<std::uint8_t*>(p);
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = std::atomic_ref<std::uint8_t>(source[i]).load();
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Sequentially consistent by default: a store that the next load must not pass
// (the handshake reads the word back from memory, not from its own write).
// Release is enough for a word that the DSP side reads after the host's
// earlier words, and does not hold the thread until the word's cache line is
// its own.
template <class T>
inline void store(std::uint8_t* p, T value, std::memory_order order = std::memory_order_seq_cst) {
  if (aligned<T>(p)) {
    std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value, order);
    return;
  }
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) std::atomic_ref<std::uint8_t>(p[i]).store(bytes[i], order);
}

}  // namespace rpcserv::word_access

#endif
