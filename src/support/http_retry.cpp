/*
 * Sends a request again after passing faults while keeping, per peer, a clock of how long its
 * requests have failed. send_with_retry loops over send_once, which returns a down peer's stored
 * fault at once, or else exchanges and then stops or runs the PeerOutage clock. PeerOutage's mutex
 * guards the clock, the stored fault and the random engine. failed() wakes every waiter, so wait()
 * ends early once the peer is declared down.
 */
#include "support/http_retry.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace mirvo::http {
namespace {

bool passing_transport(TransportFault fault) {
  return fault == TransportFault::connect || fault == TransportFault::dropped || fault == TransportFault::stalled;
}

// What a down peer keeps of the last fault: the reason, not a partial body;
// a refusal keeps its short record, which may say why.
Outcome without_body(const Outcome& outcome) {
  // Transport errors and refusals with a whole body are kept as they are; any other outcome is
  // copied with its body emptied, so the stored fault does not hold a large partial body.
  if (!outcome || (outcome->status >= 400 && !outcome->body_error)) return outcome;
  Response kept = *outcome;
  kept.body.clear();
  kept.body.shrink_to_fit();
  return kept;
}

}  // namespace

PeerOutage::PeerOutage(RetryPolicy policy, PassingStatus passing)
    : policy_(policy), passing_(std::move(passing)), random_(std::random_device{}()) {}

std::optional<Outcome> PeerOutage::down() const {
  std::lock_guard lock(mutex_);
  return down_;
}

void PeerOutage::answered() {
  std::lock_guard lock(mutex_);
  failing_since_.reset();
}

bool PeerOutage::failed(const Outcome& outcome) {
  std::lock_guard lock(mutex_);
  // A down peer stays down: the clock is not restarted and the stored fault is not replaced.
  if (down_) return false;
  auto now = std::chrono::steady_clock::now();
  if (!failing_since_) failing_since_ = now;
  // With a 5-minute limit, a fault at 0:00 starts the clock, one at 4:59 returns true and one at
  // 5:00 declares the peer down, unless answered() cleared the clock in between.
  if (now - *failing_since_ < policy_.outage_limit) return true;
  down_ = without_body(outcome);
  changed_.notify_all();
  return false;
}

void PeerOutage::wait(std::chrono::milliseconds delay) const {
  std::unique_lock lock(mutex_);
  // The predicate also ends the wait when the peer was already down before it began.
  changed_.wait_for(lock, delay, [&] { return down_.has_value(); });
}

std::chrono::milliseconds PeerOutage::jittered(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // A 1000 ms delay gives a uniform draw from 500 to 1000 ms inclusive.
  std::uniform_int_distribution<long long> share(delay.count() / 2, delay.count());
  return std::chrono::milliseconds(share(random_));
}

bool passing_fault(const Outcome& outcome, const PeerOutage& peer) {
  if (!outcome) return passing_transport(outcome.error().fault);
  if (outcome->body_error && passing_transport(outcome->body_fault)) return true;
  return peer.passing_status(*outcome);
}

std::optional<std::chrono::milliseconds> retry_after(const Response& response) {
  auto value = response.header("Retry-After");
  if (!value || value->empty()) return std::nullopt;
  long long seconds = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (error == std::errc() && end == value->data() + value->size()) {
    if (seconds < 0) return std::nullopt;
    // Clamping to 2^40 seconds keeps the multiplication by 1000 inside long long.
    return std::chrono::milliseconds(std::min<long long>(seconds, 1LL << 40) * 1000);
  }
  // Not a plain count of seconds: read as an HTTP date; a date already past gives a wait of 0.
  std::time_t when = curl_getdate(value->c_str(), nullptr);
  if (when == -1) return std::nullopt;
  auto wait = std::chrono::system_clock::from_time_t(when) - std::chrono::system_clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

Outcome send_once(const Client& client, const Request& request, PeerOutage& peer) {
  if (auto down = peer.down()) return std::move(*down);
  Outcome outcome = client.exchange(request);
  // A lasting transport error neither runs nor stops the clock.
  if (passing_fault(outcome, peer)) {
    peer.failed(outcome);
  } else if (outcome) {
    peer.answered();
  }
  return outcome;
}

Outcome send_with_retry(const Client& client, const Request& request, PeerOutage& peer) {
  const RetryPolicy& policy = peer.policy();
  std::chrono::milliseconds delay = policy.first_delay;
  std::optional<std::chrono::steady_clock::time_point> failing_since;
  for (;;) {
    Outcome outcome = send_once(client, request, peer);
    // An answer, a lasting fault, or a peer that is down (also by this fault).
    if (!passing_fault(outcome, peer) || peer.down()) return outcome;
    auto now = std::chrono::steady_clock::now();
    if (!failing_since) failing_since = now;
    // This clock is the request's own, so it runs even while the peer answers other requests.
    if (now - *failing_since >= policy.outage_limit) return outcome;
    std::chrono::milliseconds wait = peer.jittered(delay);
    if (outcome) {
      if (auto asked = retry_after(*outcome)) {
        if (*asked > policy.outage_limit) return outcome;
        wait = std::max(wait, *asked);
      }
    }
    peer.wait(wait);
    delay = std::min(delay * 2, policy.max_delay);
  }
}

}  // namespace mirvo::http
