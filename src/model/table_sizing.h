#pragma once
// Sizing of the state picture's tables, for std::vectors and LazyTables alike.
#include <cstddef>
#include <vector>

#include "base/lazy_table.h"

namespace table_sizing {
inline std::size_t SizeOf(int n) { return static_cast<std::size_t>(n > 0 ? n : 0); }
}  // namespace table_sizing

// Makes a table anew with n elements of value v (empty ones by default),
// giving back the old storage.
template <class T>
void CreateAnew(std::vector<T>& table, int n, const T& v = T{}) {
    std::vector<T>(table_sizing::SizeOf(n), v).swap(table);
}
template <class T>
void CreateAnew(LazyTable<T>& table, int n, const T& v = T{}) {
    table.assign(table_sizing::SizeOf(n), v);
}

// Brings a table to n elements, keeping those that still fit and appending
// empty ones; memory beyond what n elements need is given back when the
// table shrinks.
template <class T>
void ResizeKeeping(std::vector<T>& table, int n) {
    const std::size_t size = table_sizing::SizeOf(n);
    const bool shrinks = size < table.size();
    table.resize(size);
    if (shrinks) table.shrink_to_fit();
}
template <class T>
void ResizeKeeping(LazyTable<T>& table, int n) {
    table.resize(table_sizing::SizeOf(n));
}
