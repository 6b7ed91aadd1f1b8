// Result<T, E>: a value or the reason there is none; errors are values, nothing throws.
#pragma once

#include <utility>
#include <variant>

namespace quellaris {

template <class E>
struct Failure {
  // A constructor rather than an aggregate, so `Failure(why)` reads as `Failure{why}` on every
  // compiler (clang 14 has no parenthesised aggregate initialisation).
  Failure(E why) : error(std::move(why)) {}
  E error;
};
template <class E>
Failure(E) -> Failure<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// For operations that produce nothing but may fail.
struct Done {};

}  // namespace quellaris
