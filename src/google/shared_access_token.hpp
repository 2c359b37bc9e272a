// SharedAccessToken: the Google access token of one call, shared by its jobs.
// It is renewed when it nears the end of its lifetime, or when Drive refuses
// it; one renewal at a time serves every job that needs one, and a job that
// arrives while one runs waits for it and takes its outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "google/token_refresh.hpp"

namespace mirvo::google {

// How long before its end a token is renewed: enough for clocks that differ
// a little and a request under way; a quarter of the token's lifetime when
// that is shorter.
inline constexpr std::chrono::seconds GOOGLE_TOKEN_REFRESH_MARGIN{60};

class SharedAccessToken {
public:
  using Refresh = std::function<std::expected<GoogleAccessToken, std::string>()>;

  SharedAccessToken(GoogleAccessToken first, Refresh refresh);

  // The token to send now, renewed first when it ends within the margin;
  // a failed renewal's text.
  std::expected<std::string, std::string> current();
  // Drive refused `refused`: a newer token (renewed now unless another job
  // has renewed it since), or the failed renewal's text.
  std::expected<std::string, std::string> renewed_after(const std::string& refused);

private:
  std::expected<std::string, std::string> renew(std::unique_lock<std::mutex>& lock);
  void take(GoogleAccessToken token);

  Refresh refresh_;
  std::mutex mutex_;
  std::condition_variable renewed_;
  std::string token_;
  std::optional<std::chrono::steady_clock::time_point> expires_at_;
  std::chrono::steady_clock::duration margin_{};
  bool renewing_ = false;
  std::uint64_t renewals_ = 0;  // finished renewals, failed ones included
  std::expected<std::string, std::string> last_renewal_;
};

}  // namespace mirvo::google
