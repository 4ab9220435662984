// HashMap: open addressing with Robin Hood displacement; ChainedHash: buckets of 32-bit ids.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"

// ---- Key kinds ----

inline uint32_t HashStringKey(const char* key)
{
    return MurmurHash3_x86_32(key, (int32_t)strlen(key), 0);
}
inline bool HashStringKeyEqual(const char* a, const char* b)
{
    return strcmp(a, b) == 0;
}
inline uint32_t HashPointerKey(const void* key)
{
    return (uint32_t)(((uintptr_t)key >> 6) * 7 + 1);
}
inline bool PointerKeyEquals(const void* a, const void* b)
{
    return a == b;
}
inline uint32_t HashIntKey(int32_t key)
{
    return 1u - (uint32_t)key * 0x61C8864Fu;
}
inline bool IntKeyEquals(int32_t a, int32_t b)
{
    return a == b;
}

// Hash and equality of a key type. A map with another hash (a different integer mix, hash-only
// comparison) passes its own traits struct with the same two static members.
template <typename K> struct HashKeyTraits;

template <> struct HashKeyTraits<const char*>
{
    static uint32_t Hash(const char* k) { return HashStringKey(k); }
    static bool Equal(const char* a, const char* b) { return HashStringKeyEqual(a, b); }
};
template <> struct HashKeyTraits<char*>
{
    static uint32_t Hash(const char* k) { return HashStringKey(k); }
    static bool Equal(const char* a, const char* b) { return HashStringKeyEqual(a, b); }
};
template <typename T> struct HashKeyTraits<T*>
{
    static uint32_t Hash(const T* k) { return HashPointerKey(k); }
    static bool Equal(const T* a, const T* b) { return PointerKeyEquals(a, b); }
};
template <> struct HashKeyTraits<int32_t>
{
    static uint32_t Hash(int32_t k) { return HashIntKey(k); }
    static bool Equal(int32_t a, int32_t b) { return IntKeyEquals(a, b); }
};

// Keys handed out in sequence (instance and element ids): eight keys in a row keep eight slots in
// a row, so keys made one after another share cache lines, and the runs of eight are spread as
// HashIntKey spreads keys. (Hashing a key to itself would keep whole ranges together, and a range
// made later landing on a long-lived one would push each insert along the whole range.)
struct SequentialIntKeyTraits
{
    static uint32_t Hash(int32_t k) { return (((uint32_t)k >> 3) * 0x61C8864Fu << 3) | ((uint32_t)k & 7u); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// ---- HashMap ----

template <typename K, typename V, typename Traits = HashKeyTraits<K>> class HashMap
{
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "HashMap moves entries as raw bytes");

  public:
    struct Entry
    {
        V value;
        K key;
        int32_t hash; // key hash with bit 31 cleared; 0 marks an empty slot
    };
    typedef void (*EntryHook)(K* key, V* value);

    int32_t m_capacity = 0; // a power of two
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = 0;
    Entry* m_elements = nullptr;
    EntryHook m_entryHook = nullptr;

    explicit HashMap(int32_t capacity = 8)
    {
        m_capacity = RoundUpPow2(capacity);
        InitBuckets();
    }
    ~HashMap() { FreeBuckets(); }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    // Stored hash of a key. A key whose 31-bit hash is 0 would read as an empty slot, so it takes 1.
    static int32_t StoredHash(const K& key)
    {
        const int32_t h = (int32_t)(Traits::Hash(key) & 0x7FFFFFFFu);
        return h != 0 ? h : 1;
    }

    int32_t ProbeDistance(int32_t hash, int32_t slot) const
    {
        return (m_capacity + slot - (hash & m_mask)) & m_mask;
    }

    void InitBuckets()
    {
        m_mask = m_capacity - 1;
        void* block = nullptr;
        MemoryManager_ReAllocPtr(&block, (uint64_t)m_capacity * sizeof(Entry), __FILE__, __LINE__);
        m_elements = static_cast<Entry*>(block);
        m_count = 0;
        m_growThreshold = ThresholdFor(m_capacity);
        if (m_elements != nullptr)
            for (int32_t i = 0; i < m_capacity; ++i)
                m_elements[i].hash = 0;
    }

    void FreeBuckets()
    {
        MemoryManager_Free(m_elements);
        m_elements = nullptr;
    }

    void Insert(K key, V value)
    {
        if (m_count > m_growThreshold && !Grow() && m_count >= m_capacity)
            return; // out of memory and no room left: the entry is dropped rather than spinning
        ++m_count;
        Place<true>(StoredHash(key), key, value);
    }

    Entry* Find(const K& key) const
    {
        const int32_t hash = StoredHash(key);
        int32_t slot = hash & m_mask;
        for (int32_t distance = 0;; ++distance)
        {
            Entry& e = m_elements[slot];
            if (e.hash == 0)
                return nullptr;
            if (e.hash == hash && Traits::Equal(e.key, key))
                return &e;
            if (ProbeDistance(e.hash, slot) < distance)
                return nullptr;
            slot = (slot + 1) & m_mask;
        }
    }

    V* FindValue(const K& key) const
    {
        Entry* e = Find(key);
        return e != nullptr ? &e->value : nullptr;
    }

    void Remove(const K& key)
    {
        Entry* e = Find(key);
        if (e == nullptr)
            return;
        if (m_entryHook != nullptr)
            m_entryHook(&e->key, &e->value);
        int32_t slot = (int32_t)(e - m_elements);
        for (;;)
        {
            const int32_t next = (slot + 1) & m_mask;
            Entry& n = m_elements[next];
            if (n.hash == 0 || ProbeDistance(n.hash, next) == 0)
                break;
            m_elements[slot] = n;
            slot = next;
        }
        m_elements[slot].hash = 0;
        --m_count;
    }

    // Rebuilds into the smallest power of two >= count * 5/3 (and >= 16) when that is not larger.
    void Shrink()
    {
        const int32_t wanted = (int32_t)((float)m_count * 1.6666666f);
        int32_t capacity = 16;
        while (capacity < wanted)
            capacity <<= 1;
        if (capacity > m_capacity)
            return;
        Entry* old = m_elements;
        const int32_t oldCapacity = m_capacity;
        const int32_t count = m_count;
        m_capacity = capacity;
        InitBuckets();
        if (m_elements == nullptr)
        {
            Restore(old, oldCapacity, count);
            return;
        }
        for (int32_t i = 0; i < oldCapacity; ++i)
        {
            Entry& e = old[i];
            if (e.hash == 0)
                continue;
            Place(e.hash, e.key, e.value);
            if (m_entryHook != nullptr)
                m_entryHook(&e.key, &e.value);
        }
        m_count = count;
        MemoryManager_Free(old);
    }

    // Empties the map and keeps its capacity; the entry hook sees every entry.
    void Clear()
    {
        for (int32_t i = 0; i < m_capacity; ++i)
        {
            Entry& e = m_elements[i];
            if (e.hash == 0)
                continue;
            if (m_entryHook != nullptr)
                m_entryHook(&e.key, &e.value);
            e.hash = 0;
        }
        m_count = 0;
    }

    int32_t Count() const { return m_count; }

    // Slot order, skipping empty slots.
    class Iterator
    {
      public:
        Iterator(Entry* e, Entry* end) : m_e(e), m_end(end) { Skip(); }
        Entry& operator*() const { return *m_e; }
        Entry* operator->() const { return m_e; }
        Iterator& operator++()
        {
            ++m_e;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_e != o.m_e; }

      private:
        void Skip()
        {
            while (m_e != m_end && m_e->hash == 0)
                ++m_e;
        }
        Entry* m_e;
        Entry* m_end;
    };
    Iterator begin() const { return Iterator(m_elements, m_elements + m_capacity); }
    Iterator end() const { return Iterator(m_elements + m_capacity, m_elements + m_capacity); }

  private:
    static int32_t RoundUpPow2(int32_t n)
    {
        int32_t c = 1;
        while (c < n)
            c <<= 1;
        return c;
    }
    static int32_t ThresholdFor(int32_t capacity) { return (int32_t)((float)capacity * 0.6f); }

    static void Swap(Entry& e, int32_t& hash, K& key, V& value)
    {
        const Entry carried{value, key, hash};
        hash = e.hash;
        key = e.key;
        value = e.value;
        e = carried;
    }

    // Robin Hood placement. With Replace, an equal key already present takes the new value (the
    // entry hook sees the old one first); without, the key is known to be absent (growth and
    // shrinking), and no key is compared.
    template <bool Replace = false> void Place(int32_t hash, K key, V value)
    {
        int32_t slot = hash & m_mask;
        int32_t distance = 0;
        for (;;)
        {
            Entry& e = m_elements[slot];
            if (e.hash == 0)
            {
                e.value = value;
                e.key = key;
                e.hash = hash;
                return;
            }
            const int32_t resident = ProbeDistance(e.hash, slot);
            if (resident < distance)
            {
                Swap(e, hash, key, value);
                distance = resident;
            }
            else if constexpr (Replace)
            {
                if (resident == distance && e.hash == hash && Traits::Equal(e.key, key))
                {
                    if (m_entryHook != nullptr)
                        m_entryHook(&e.key, &e.value);
                    e.value = value;
                    e.key = key;
                    --m_count;
                    return;
                }
            }
            slot = (slot + 1) & m_mask;
            ++distance;
        }
    }

    // Doubles the capacity, moving the stored hashes along. False (map untouched) when out of memory.
    bool Grow()
    {
        Entry* old = m_elements;
        const int32_t oldCapacity = m_capacity;
        const int32_t count = m_count;
        m_capacity = oldCapacity * 2;
        InitBuckets();
        if (m_elements == nullptr)
        {
            Restore(old, oldCapacity, count);
            return false;
        }
        for (int32_t i = 0; i < oldCapacity; ++i)
            if (old[i].hash != 0)
                Place(old[i].hash, old[i].key, old[i].value);
        m_count = count;
        MemoryManager_Free(old);
        return true;
    }

    void Restore(Entry* old, int32_t capacity, int32_t count)
    {
        m_elements = old;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_count = count;
        m_growThreshold = ThresholdFor(capacity);
    }
};

// ---- ChainedHash ----

// Buckets of doubly linked nodes keyed by 32-bit ids; the table owns the values.
template <typename V> class ChainedHash
{
  public:
    struct Node
    {
        Node* prev;
        Node* next;
        int32_t key;
        V* value;
    };
    struct Bucket
    {
        Node* head;
        Node* tail;
    };

    Bucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;

    explicit ChainedHash(int32_t bucketCount)
    {
        int32_t n = 1;
        while (n < bucketCount)
            n <<= 1;
        m_buckets = static_cast<Bucket*>(MemoryManager_Alloc((uint64_t)n * sizeof(Bucket), __FILE__, __LINE__, true));
        m_mask = n - 1;
        m_count = 0;
    }
    ~ChainedHash()
    {
        if (m_buckets == nullptr)
            return;
        for (int32_t b = 0; b <= m_mask; ++b)
        {
            Node* n = m_buckets[b].head;
            while (n != nullptr)
            {
                Node* next = n->next;
                delete n->value;
                MemoryManager_Free(n);
                n = next;
            }
        }
        MemoryManager_Free(m_buckets);
        m_buckets = nullptr;
    }
    ChainedHash(const ChainedHash&) = delete;
    ChainedHash& operator=(const ChainedHash&) = delete;

    // Appends at the tail of the key's bucket; duplicate keys are not checked.
    void Add(int32_t key, V* value)
    {
        Node* n = static_cast<Node*>(MemoryManager_Alloc(sizeof(Node), __FILE__, __LINE__, true));
        if (n == nullptr)
            return;
        n->key = key;
        n->value = value;
        Bucket& b = m_buckets[key & m_mask];
        n->prev = b.tail;
        if (b.tail != nullptr)
            b.tail->next = n;
        else
            b.head = n;
        b.tail = n;
        ++m_count;
    }

    Node* FindNode(int32_t key) const
    {
        for (Node* n = m_buckets[key & m_mask].head; n != nullptr; n = n->next)
            if (n->key == key)
                return n;
        return nullptr;
    }

    V* Find(int32_t key) const
    {
        Node* n = FindNode(key);
        return n != nullptr ? n->value : nullptr;
    }

    // Unlinks the first node with the key, deletes its value and frees the node.
    void Delete(int32_t key)
    {
        Node* n = FindNode(key);
        if (n == nullptr)
            return;
        Bucket& b = m_buckets[key & m_mask];
        if (n->prev != nullptr)
            n->prev->next = n->next;
        else
            b.head = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        else
            b.tail = n->prev;
        delete n->value;
        MemoryManager_Free(n);
        --m_count;
    }

    int32_t Count() const { return m_count; }

    // Bucket by bucket from 0, each from head to tail.
    template <typename F> void ForEach(F&& visit) const
    {
        for (int32_t b = 0; b <= m_mask; ++b)
            for (Node* n = m_buckets[b].head; n != nullptr; n = n->next)
                visit(n->key, n->value);
    }
};
