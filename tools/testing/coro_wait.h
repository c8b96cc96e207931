#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace keltrin::testing {

// Runs `task` to its end on a local event loop and gives its result, or rethrows what it threw.
// QCoro's own waitFor loses an exception and never returns, so tests of error paths use this.
template <class T>
T waitFor(QCoro::Task<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    auto settle = [](QCoro::Task<void> inner, std::exception_ptr& error) -> QCoro::Task<void> {
      try {
        co_await inner;
      } catch (...) {
        error = std::current_exception();
      }
    };
    QCoro::waitFor(settle(std::move(task), failure));
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    auto settle = [](QCoro::Task<T> inner, std::optional<T>& value, std::exception_ptr& error) -> QCoro::Task<void> {
      try {
        value.emplace(co_await inner);
      } catch (...) {
        error = std::current_exception();
      }
    };
    QCoro::waitFor(settle(std::move(task), result, failure));
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// The short name tests call it by. Qualified inside: QCoro's own waitFor is found by argument
// lookup too.
template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

}  // namespace keltrin::testing
