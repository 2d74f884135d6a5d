#pragma once
// TMap: string-keyed hash map with a fixed bucket count chosen at construction. The bucket of a
// key is the Jenkins lookup2 hash (initial value 1013) of its characters including the NUL,
// modulo the bucket count. Keys compare case-insensitively, so the hash is taken over the
// lower-cased characters. New entries go to the head of their chain; duplicate keys are allowed
// and a lookup finds the entry added last. Iteration walks buckets in order, chains from the head.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/CString.h"

uint32_t JenkinsLookup2(const unsigned char* key, uint32_t length, uint32_t initval);
uint32_t HashMapKey(const CString& key);  // lookup2 over the lower-cased key and its NUL, initval 1013

template <class V> class TMap {
public:
    explicit TMap(int buckets = 999) : m_buckets(size_t(buckets > 0 ? buckets : 1)) {}
    TMap(const TMap&) = delete;
    TMap& operator=(const TMap&) = delete;

    void Add(const CString& key, const V& value) {
        auto& head = m_buckets[Bucket(key)];
        head = std::make_unique<Node>(Node{key, value, std::move(head)});
        ++m_count;
    }
    // Value of the first entry in the key's chain, or null.
    V* Find(const CString& key) {
        for (Node* n = m_buckets[Bucket(key)].get(); n; n = n->next.get())
            if (n->key.EqualsNoCase(key)) return &n->value;
        return nullptr;
    }
    const V* Find(const CString& key) const { return const_cast<TMap*>(this)->Find(key); }
    // Removes the first entry with the key; false when absent.
    bool Remove(const CString& key) {
        std::unique_ptr<Node>* link = &m_buckets[Bucket(key)];
        while (*link) {
            if ((*link)->key.EqualsNoCase(key)) {
                *link = std::move((*link)->next);
                --m_count;
                return true;
            }
            link = &(*link)->next;
        }
        return false;
    }
    void RemoveAll() {
        for (auto& b : m_buckets) {
            // Unlink iteratively so long chains cannot exhaust the stack.
            while (b) b = std::move(b->next);
        }
        m_count = 0;
    }
    int GetCount() const { return m_count; }
    int GetBucketCount() const { return int(m_buckets.size()); }
    // Calls f(key, value) for every entry in iteration order.
    void ForEach(const std::function<void(const CString&, V&)>& f) {
        for (auto& b : m_buckets)
            for (Node* n = b.get(); n; n = n->next.get()) f(n->key, n->value);
    }
    ~TMap() { RemoveAll(); }

private:
    struct Node {
        CString key;
        V value;
        std::unique_ptr<Node> next;
    };
    size_t Bucket(const CString& key) const { return HashMapKey(key) % m_buckets.size(); }

    std::vector<std::unique_ptr<Node>> m_buckets;
    int m_count = 0;
};
