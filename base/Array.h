/*
 * Wraps a std::vector behind int sizes and indexes. Add, InsertAt and SetSize call Reserve before
 * they touch the vector, so this class decides the capacity and a failed reservation surfaces
 * through ThrowOutOfMemory. Growing may move the items, which ends the life of pointers,
 * references and iterators taken earlier.
 */
#pragma once
// TArray: the growable array. Capacity grows to the smallest multiple of the growth step
// (10 items unless set) that holds the new length; a failed allocation throws code 2.
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/Exception.h"

template <class T> class TArray {
public:
    // A step of zero or less becomes 10, so Reserve never divides by zero.
    explicit TArray(int growBy = 10) : m_growBy(growBy > 0 ? growBy : 10) {}

    int GetSize() const { return int(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    T& operator[](int i) { return m_items[size_t(i)]; }
    const T& operator[](int i) const { return m_items[size_t(i)]; }
    T* GetData() { return m_items.data(); }
    const T* GetData() const { return m_items.data(); }

    int Add(const T& item) { Reserve(GetSize() + 1); m_items.push_back(item); return GetSize() - 1; }
    int Add(T&& item) { Reserve(GetSize() + 1); m_items.push_back(std::move(item)); return GetSize() - 1; }
    void InsertAt(int index, const T& item) {
        Reserve(GetSize() + 1);
        m_items.insert(m_items.begin() + index, item);
    }
    // The range must lie inside the array, as nothing is checked here; later items move down and
    // the capacity stays.
    void RemoveAt(int index, int count = 1) {
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }
    void RemoveAll() { m_items.clear(); }
    // Growing appends value-initialized items (zero for numbers); shrinking drops the tail.
    void SetSize(int size) { Reserve(size); m_items.resize(size_t(size)); }
    // Index of the first item equal to `item`, -1 when absent.
    int Find(const T& item) const {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i] == item) return int(i);
        return -1;
    }

    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    void Reserve(int size) {
        if (size_t(size) <= m_items.capacity()) return;
        size_t step = size_t(m_growBy);
        // Rounds up to a multiple of the step: with step 10, size 11 gives (11 + 9) / 10 * 10 =
        // 20.
        size_t capacity = (size_t(size) + step - 1) / step * step;
        try {
            m_items.reserve(capacity);
        } catch (const std::bad_alloc&) {
            ThrowOutOfMemory();
        } catch (const std::length_error&) {
            ThrowOutOfMemory();
        }
    }

    std::vector<T> m_items;
    int m_growBy;
};
