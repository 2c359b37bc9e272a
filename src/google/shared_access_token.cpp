/*
 * Keeps one access token behind a mutex and renews it through the supplied refresh function, with
 * at most one renewal running at a time. current and renewed_after decide whether a renewal is
 * needed. renew then either starts one with the lock released or waits on the condition variable
 * for the renewal already under way. Each finished renewal increments a counter and publishes its
 * outcome for the waiters.
 */
#include "google/shared_access_token.hpp"

#include <algorithm>

namespace mirvo::google {

SharedAccessToken::SharedAccessToken(GoogleAccessToken first, Refresh refresh) : refresh_(std::move(refresh)) {
  take(std::move(first));
}

void SharedAccessToken::take(GoogleAccessToken token) {
  auto now = std::chrono::steady_clock::now();
  token_ = std::move(token.access_token);
  expires_at_ = token.expires_at;
  // The margin is 60 s or a quarter of the remaining life, whichever is smaller; a token ending in
  // 100 s gets 25 s. With no expiry there is no margin, and current never renews.
  margin_ = expires_at_ ? std::min<std::chrono::steady_clock::duration>(GOOGLE_TOKEN_REFRESH_MARGIN, (*expires_at_ - now) / 4)
                        : std::chrono::steady_clock::duration{};
}

std::expected<std::string, std::string> SharedAccessToken::current() {
  std::unique_lock lock(mutex_);
  if (expires_at_ && std::chrono::steady_clock::now() + margin_ >= *expires_at_) return renew(lock);
  return token_;
}

std::expected<std::string, std::string> SharedAccessToken::renewed_after(const std::string& refused) {
  std::unique_lock lock(mutex_);
  // Another job has already replaced the refused token, so the newer one is returned without a
  // second renewal.
  if (token_ != refused) return token_;
  return renew(lock);
}

std::expected<std::string, std::string> SharedAccessToken::renew(std::unique_lock<std::mutex>& lock) {
  if (renewing_) {
    // A waiter compares the counter rather than the token, so a failed renewal also wakes it, and
    // it takes that failure's text.
    std::uint64_t seen = renewals_;
    renewed_.wait(lock, [&] { return renewals_ != seen; });
    return last_renewal_;
  }
  renewing_ = true;
  // The refresh runs without the lock held, so callers whose token is still good are not blocked
  // by the network call.
  lock.unlock();
  std::expected<GoogleAccessToken, std::string> fresh = std::unexpected(std::string());
  try {
    fresh = refresh_();
  } catch (...) {
    lock.lock();
    renewing_ = false;
    ++renewals_;
    last_renewal_ = std::unexpected(std::string("Google oturumu yenilenemedi."));
    renewed_.notify_all();
    throw;
  }
  lock.lock();
  renewing_ = false;
  ++renewals_;
  if (fresh) {
    take(std::move(*fresh));
    last_renewal_ = token_;
  } else {
    last_renewal_ = std::unexpected(std::move(fresh.error()));
  }
  renewed_.notify_all();
  return last_renewal_;
}

}  // namespace mirvo::google
