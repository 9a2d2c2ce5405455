#pragma once
// Whether a value of an enumeration is one of its named enumerators, at
// compile time, so that a table keyed by an enumeration can be checked to
// hold a row for every enumerator and for nothing else.
//
// C++20 cannot list an enumeration's enumerators. The compiler's own text of
// a function made for one value can tell: GCC and Clang write a named
// enumerator by its name ("[with auto V = reqAll]", "[V = reqAll]") and any
// other value of the type as a cast ("(InfoRequestCode)44").
#include <cstddef>
#include <string_view>
#include <utility>

template <auto V>
constexpr bool IsNamedEnumerator() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::size_t at = signature.find("V = ");
    static_assert(at != std::string_view::npos, "a compiler that names template arguments as GCC and Clang do");
    return signature[at + 4] != '(';
}

// True when, for every value 0..N-1 of Enum, being a named enumerator and
// hasRow(value) agree.
template <class Enum, class HasRow, std::size_t... I>
constexpr bool EnumeratorsMatchRowsAt(HasRow hasRow, std::index_sequence<I...>) {
    return ((IsNamedEnumerator<static_cast<Enum>(I)>() == hasRow(static_cast<int>(I))) && ...);
}
template <class Enum, std::size_t N, class HasRow>
constexpr bool EnumeratorsMatchRows(HasRow hasRow) {
    return EnumeratorsMatchRowsAt<Enum>(hasRow, std::make_index_sequence<N>{});
}
