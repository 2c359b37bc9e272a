// Sending a request again after a fault that passes (a busy or restarting
// service, a dropped connection), with exponential back-off and jitter,
// honouring Retry-After, and an outage clock per peer that the jobs of one
// call share: once a peer has answered nothing for the outage limit, every
// request to it fails at once with the last fault, so a peer that stays down
// ends the work in bounded time however many requests remain. A request is
// sent again for as long as that clock allows, so no outage shorter than the
// limit fails it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "support/http_client.hpp"

namespace mirvo::http {

struct RetryPolicy {
  // The wait before the second attempt; it doubles up to max_delay, and each
  // wait is drawn between half of it and all of it.
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds max_delay{32000};
  // How long a peer may fail every request before it counts as down, and
  // how long one request is sent again while it alone keeps meeting passing
  // faults (its peer answering others meanwhile).
  std::chrono::milliseconds outage_limit{std::chrono::minutes(5)};
};

using Outcome = std::expected<Response, TransportError>;

// Whether an answer with this status (and body, when the request read it)
// is a passing fault of that peer.
using PassingStatus = std::function<bool(const Response& response)>;

// One peer (one service) as the requests of a call see it. Shared by the
// call's jobs; all members are safe to call from any thread.
class PeerOutage {
public:
  explicit PeerOutage(RetryPolicy policy, PassingStatus passing);

  const RetryPolicy& policy() const { return policy_; }
  bool passing_status(const Response& response) const { return passing_(response); }

  // The last fault once the peer counts as down; nothing while it does not.
  std::optional<Outcome> down() const;
  // The peer answered: its outage clock stops.
  void answered();
  // A passing fault: starts the outage clock when it is not running, and
  // declares the peer down with this outcome when it has run for the limit.
  // True while the peer is not down.
  bool failed(const Outcome& outcome);
  // Waits `delay`, or less when the peer is declared down meanwhile.
  void wait(std::chrono::milliseconds delay) const;
  // Between half of `delay` and all of it.
  std::chrono::milliseconds jittered(std::chrono::milliseconds delay);

private:
  RetryPolicy policy_;
  PassingStatus passing_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> failing_since_;
  std::optional<Outcome> down_;
  std::mt19937_64 random_;
};

// Whether an outcome is a passing fault: a refused, dropped or stalled
// connection (also in the body), or a status the peer names passing.
bool passing_fault(const Outcome& outcome, const PeerOutage& peer);

// The wait a Retry-After header asks for (seconds or an HTTP date), if any.
std::optional<std::chrono::milliseconds> retry_after(const Response& response);

// One attempt on the peer's clock: a down peer's last fault at once;
// otherwise the outcome, which stops the clock when the peer answered and
// runs it on a passing fault.
Outcome send_once(const Client& client, const Request& request, PeerOutage& peer);

// Sends `request` on `client` until its outcome is no passing fault, the
// peer is down, the request has met passing faults for the outage limit or
// a Retry-After asks for longer than that limit; returns the last outcome (a
// down peer's last fault when it was down before the first attempt).
Outcome send_with_retry(const Client& client, const Request& request, PeerOutage& peer);

}  // namespace mirvo::http
