#pragma once

#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace test_support {

/// Runs `task` on a fresh single-threaded io_context until everything on it is done; rethrows
/// the task's exception.
inline void runToCompletion(boost::asio::awaitable<void> task) {
  boost::asio::io_context ioc{1};
  std::exception_ptr failure;
  boost::asio::co_spawn(ioc, std::move(task), [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace test_support
