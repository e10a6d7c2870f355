/*
 * Sorts C++ types into JSON shapes at compile time, so templates can pick how to read or write a
 * value. Each class trait is false until a partial specialisation matches. Matching is exact: a
 * const or reference type gives false.
 */
#pragma once

// Type traits shared by the readers and the writers.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace olv::json::detail {

// Integers read and written as JSON numbers (character types excluded).
template <class T>
concept json_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                       !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                       !std::is_same_v<T, wchar_t>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
// The key must be std::string, as JSON member names are strings; a std::map<int, T> stays false.
// Comparator, hash and allocator may be any type.
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};

template <class T>
struct is_tuple_like : std::false_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
// The empty std::tuple<> matches too; std::array does not.
template <class... T>
struct is_tuple_like<std::tuple<T...>> : std::true_type {};

}  // namespace olv::json::detail
