// Constant key -> value tables, searched by key. Protocol numbers and error codes
// are kept as data in such tables; the search never indexes an array by a number
// that comes from outside.
#ifndef PLATFORM_KEY_TABLE_H
#define PLATFORM_KEY_TABLE_H

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform {

template <class K, class V>
struct KeyValue {
  K key;
  V value;
};

// The rows in key order, so that a table can be written in the order that reads
// best and still be searched by halving.
template <class K, class V, std::size_t N>
constexpr std::array<KeyValue<K, V>, N> sort_by_key(std::array<KeyValue<K, V>, N> rows) {
  std::sort(rows.begin(), rows.end(),
            [](const KeyValue<K, V>& a, const KeyValue<K, V>& b) { return a.key < b.key; });
  return rows;
}

template <class K, class V, std::size_t N>
constexpr bool keys_strictly_ascending(const std::array<KeyValue<K, V>, N>& rows) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(rows[i - 1].key < rows[i].key)) return false;
  }
  return true;
}

// The value of `key`, or null when the table has no such key. The table must be
// in ascending key order.
template <class K, class V, std::size_t N>
constexpr const V* find_value(const std::array<KeyValue<K, V>, N>& rows, K key) {
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const KeyValue<K, V>& row, K k) { return row.key < k; });
  if (it == rows.end() || it->key != key) return nullptr;
  return &it->value;
}

}  // namespace platform

#endif
