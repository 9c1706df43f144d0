#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace test_support {

/// Runs `task` on `context` and then the context until it has no work left; yields the task's
/// value or rethrows its exception.
template <class T>
T runAsync(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  context.run();
  context.restart();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void runAsync(boost::asio::io_context& context, boost::asio::awaitable<void> task) {
  std::exception_ptr error;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) { error = e; });
  context.run();
  context.restart();
  if (error) std::rethrow_exception(error);
}

/// Runs `task` on a fresh single-threaded io_context until everything on it is done; rethrows
/// the task's exception.
inline void runToCompletion(boost::asio::awaitable<void> task) {
  boost::asio::io_context ioc{1};
  runAsync(ioc, std::move(task));
}

}  // namespace test_support
