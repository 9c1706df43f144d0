/*
 * Asks a node once for its frontier momentum from synchronous code, running one coroutine on a
 * private single-threaded io_context until it finishes. The coroutine connects, then races the
 * query against a timer, and whichever finishes first decides the result. The completion handler
 * records any exception and closes the client before ioc.run returns, so the caller always gets a
 * filled NodeFrontier.
 */
#include "NodeFrontier.hpp"

#include <exception>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/NodeClient.hpp"
#include "node/Records.hpp"
#include "wall_engine/Errors.hpp"

namespace wall_tool {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;

NodeFrontier queryFrontier(const std::string& url, std::chrono::seconds limit) {
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor());
  NodeFrontier frontier;
  net::co_spawn(
      ioc,
      [&]() -> net::awaitable<void> {
        // A failed connect ends the coroutine before any timer is started, leaving answered false.
        if (!co_await client.connect(url, false)) {
          frontier.failure = "cannot reach the node at " + url + " (refused, or no answer within 5 s)";
          co_return;
        }
        net::steady_timer timer(ioc, limit);
        auto answer = client.getFrontierMomentum();
        auto timeout = timer.async_wait(net::use_awaitable);
        // The || operator cancels the loser: a reply first yields the MomentumRecord, and the
        // timer firing first yields monostate.
        const std::variant<node::MomentumRecord, std::monostate> outcome =
            co_await (std::move(answer) || std::move(timeout));
        if (const auto* record = std::get_if<node::MomentumRecord>(&outcome)) {
          frontier.answered = true;
          frontier.height = record->height;
          frontier.timestamp = record->timestamp;
        } else {
          frontier.failure = "the node at " + url + " did not answer ledger.getFrontierMomentum within " +
                             std::to_string(limit.count()) + " s";
        }
      },
      [&](std::exception_ptr error) {
        if (error) frontier.failure = "the node at " + url + " failed: " + wall_engine::describe(error);
        client.close();
      });
  ioc.run();
  return frontier;
}

}  // namespace wall_tool
