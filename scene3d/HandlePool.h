// A table of item pointers addressed by 32-bit handles. Freed handles are kept in a list and
// handed out again; slots are never compacted, so a handle stays valid until it is removed.
// Only InsertFront shifts slots, and it tells every moved item its new handle.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

template <class T>
class CHandlePool {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  using MovedFn = void (*)(T item, uint32_t newHandle);

  // The handle freed last, else a new slot at the end.
  uint32_t Add(T item) {
    if (m_free.empty()) return Append(item);
    const uint32_t h = m_free.back();
    m_free.pop_back();
    m_slots[h] = item;
    m_isFree[h] = 0;
    return h;
  }
  // The lowest free handle, else a new slot at the end.
  uint32_t AddAtLowest(T item) {
    if (m_free.empty()) return Append(item);
    auto it = std::min_element(m_free.begin(), m_free.end());
    const uint32_t h = *it;
    m_free.erase(it);
    m_slots[h] = item;
    m_isFree[h] = 0;
    return h;
  }
  uint32_t Append(T item) {
    m_slots.push_back(item);
    m_isFree.push_back(0);
    return (uint32_t)m_slots.size() - 1;
  }
  // Handle 0; every stored item moves up one slot and is told its new handle.
  uint32_t InsertFront(T item, MovedFn moved) {
    m_slots.insert(m_slots.begin(), item);
    m_isFree.insert(m_isFree.begin(), 0);
    for (uint32_t& h : m_free) ++h;
    if (moved)
      for (uint32_t h = 1; h < m_slots.size(); ++h)
        if (m_slots[h]) moved(m_slots[h], h);
    return 0;
  }
  // Stores the replacement (null from every caller) and frees the handle; false for a
  // handle the pool never issued or one already free.
  bool Remove(uint32_t handle, T replacement) {
    if (handle >= m_slots.size() || m_isFree[handle]) return false;
    m_slots[handle] = replacement;
    m_free.push_back(handle);
    m_isFree[handle] = 1;
    return true;
  }
  bool IsEmpty() const { return m_slots.empty() || m_slots.size() == m_free.size(); }
  void Clear() {
    FreeSlots();
    m_free.clear();
  }
  // Drops the slots; the free list stays as it is.
  void FreeSlots() {
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_isFree.clear();
    m_isFree.shrink_to_fit();
  }
  uint32_t SlotCount() const { return (uint32_t)m_slots.size(); }
  uint32_t FreeCount() const { return (uint32_t)m_free.size(); }
  T Get(uint32_t handle) const { return handle < m_slots.size() ? m_slots[handle] : T{}; }
  bool Contains(T item) const {
    return item && std::find(m_slots.begin(), m_slots.end(), item) != m_slots.end();
  }

 private:
  std::vector<uint32_t> m_free;  // in the order the handles were freed
  std::vector<T> m_slots;
  std::vector<uint8_t> m_isFree;  // per slot: its handle is in m_free (Remove checks it at once)
};
