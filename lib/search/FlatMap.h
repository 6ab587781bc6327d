// Quillmark — a hash map in one array (open addressing, linear probing), for the search's sets
// of folders: a node-based map allocates and frees one node per folder and scatters them in
// memory; this one allocates only when it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qm {

// `Traits` gives `static std::uint64_t hash(const Key &)` (all 64 bits well mixed: the top bits
// pick the slot), `static bool isEmpty(const Key &)` and `static Key empty()`: a key for which
// isEmpty is true marks a free slot and is never stored.
template <class Key, class Value, class Traits>
class FlatMap {
public:
    // The value for `key`, made from `value` when the key is new; second: it is new.
    std::pair<Value *, bool> tryEmplace(const Key &key, Value value)
    {
        if ((m_size + 1) * kLoadDen > m_slots.size() * kLoadNum)
            grow();
        std::size_t i = slotOf(key);
        for (;; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (Traits::isEmpty(slot.key)) {
                slot.key = key;
                slot.value = std::move(value);
                ++m_size;
                return {&slot.value, true};
            }
            if (slot.key == key)
                return {&slot.value, false};
        }
    }

    // The value for `key`; null when there is none.
    Value *find(const Key &key)
    {
        if (m_size == 0)
            return nullptr;
        for (std::size_t i = slotOf(key);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (Traits::isEmpty(slot.key))
                return nullptr;
            if (slot.key == key)
                return &slot.value;
        }
    }
    const Value *find(const Key &key) const { return const_cast<FlatMap *>(this)->find(key); }

    // Removes `key` when it is there. The entries after it in its run move back into the gap
    // (no tombstones, so lookups stay short however many folders come and go).
    void erase(const Key &key)
    {
        if (m_size == 0)
            return;
        std::size_t i = slotOf(key);
        for (;; i = (i + 1) & m_mask) {
            if (Traits::isEmpty(m_slots[i].key))
                return;
            if (m_slots[i].key == key)
                break;
        }
        for (std::size_t j = (i + 1) & m_mask; !Traits::isEmpty(m_slots[j].key); j = (j + 1) & m_mask) {
            const std::size_t home = slotOf(m_slots[j].key);
            // The entry at j may fill the gap at i when its home slot does not lie in (i, j].
            const bool homeBetween = i < j ? (home > i && home <= j) : (home > i || home <= j);
            if (!homeBetween) {
                m_slots[i] = std::move(m_slots[j]);
                i = j;
            }
        }
        m_slots[i] = Slot{};
        --m_size;
    }

    std::size_t size() const { return m_size; }
    // Forgets every entry and keeps the memory for the next search.
    void clear()
    {
        if (m_size == 0)
            return;
        for (Slot &slot : m_slots)
            slot = Slot{};
        m_size = 0;
    }

private:
    struct Slot {
        Key key = Traits::empty();
        Value value{};
    };
    // At most half the slots in use: runs stay a slot or two long.
    static constexpr std::size_t kLoadNum = 1;
    static constexpr std::size_t kLoadDen = 2;
    // The first array; a search of a few folders never grows it.
    static constexpr int kFirstShift = 6;

    std::size_t slotOf(const Key &key) const
    {
        return static_cast<std::size_t>(Traits::hash(key) >> (64 - m_shift));
    }
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_shift = old.empty() ? kFirstShift : m_shift + 1;
        m_slots.assign(std::size_t{1} << m_shift, Slot{});
        m_mask = m_slots.size() - 1;
        m_size = 0;
        for (Slot &slot : old) {
            if (!Traits::isEmpty(slot.key))
                tryEmplace(slot.key, std::move(slot.value));
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 0;
    std::size_t m_size = 0;
};

// Mixes 64 bits so that every bit of the input reaches the top bits (the finalizer of
// splitmix64).
constexpr std::uint64_t mixBits(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace qm
