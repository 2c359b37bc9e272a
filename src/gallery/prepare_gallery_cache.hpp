// prepare_gallery_cache: puts a preview and an original copy of each photo
// into the cloud bucket, at most four photos at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gallery/gallery_cache_photo.hpp"
#include "google/google_services.hpp"
#include "google/shared_access_token.hpp"
#include "runtime/runtime.hpp"
#include "support/http_client.hpp"
#include "support/http_retry.hpp"
#include "support/json.hpp"

namespace mirvo::gallery {

struct PrepareGalleryCacheArgs {
  std::string email;
  std::string client_id;
  std::string client_secret;
  std::string supabase_url;
  std::string supabase_publishable_key;
  std::string supabase_access_token;
  std::string cache_prefix;
  std::vector<GalleryCachePhoto> photos;
};

struct GalleryCacheItem {
  std::string id;
  std::string preview_path;
  std::string original_path;
  std::uint64_t byte_count = 0;
};

struct GalleryCacheFailure {
  std::string id;
  std::string reason;
  // Drive or storage stayed unreachable for the photo's request until the
  // retries gave up (the peer down, or a passing fault outlasting the outage
  // limit): the page sends no further part into that outage.
  bool unreachable = false;
};

struct GalleryCacheResult {
  std::vector<GalleryCacheItem> cached;
  std::vector<GalleryCacheFailure> failed;
};

// The total time of a presence check, and for the transfers that carry a
// photo (the Drive download, the two uploads) the longest time in which no
// byte moves: those are never cut off while they move, however large.
inline constexpr std::chrono::seconds GALLERY_CACHE_REQUEST_TIMEOUT{120};
// Connecting to Drive or storage: name look-up, TCP and TLS handshakes.
inline constexpr std::chrono::seconds GALLERY_CACHE_CONNECT_TIMEOUT{30};
inline constexpr std::size_t CACHE_PREFIX_LENGTH = 64;

// Retries of the call's requests after a passing fault (Drive, storage and
// the Google token refresh): waits of 1, 2, 4, ... up to 32 s (each between
// half and all of it), for as long as the outage clock runs, so no outage
// shorter than five minutes loses a photo; a peer that has answered nothing
// for five minutes is down for the rest of the call.
inline constexpr std::chrono::seconds GALLERY_CACHE_RETRY_FIRST_DELAY{1};
inline constexpr std::chrono::seconds GALLERY_CACHE_RETRY_MAX_DELAY{32};
inline constexpr std::chrono::minutes GALLERY_CACHE_OUTAGE_LIMIT{5};

// The call's time limits; tests shorten them.
struct GalleryCacheLimits {
  std::chrono::milliseconds request_timeout = GALLERY_CACHE_REQUEST_TIMEOUT;
  std::chrono::milliseconds connect_timeout = GALLERY_CACHE_CONNECT_TIMEOUT;
  http::RetryPolicy retry{
      .first_delay = GALLERY_CACHE_RETRY_FIRST_DELAY,
      .max_delay = GALLERY_CACHE_RETRY_MAX_DELAY,
      .outage_limit = GALLERY_CACHE_OUTAGE_LIMIT,
  };
};

json::Json write_gallery_cache_item(const GalleryCacheItem& item);
json::Json write_gallery_cache_failure(const GalleryCacheFailure& failure);
json::Json write_gallery_cache_result(const GalleryCacheResult& result);

// The checks of the storage address and key, the session, the cache prefix
// and the photo list, in this order: the first failure's text, or nothing.
std::optional<std::string> check_gallery_cache_inputs(const PrepareGalleryCacheArgs& args);

// The client of a call: presence checks bounded by the request time-out,
// every connection by the connect time-out.
std::expected<http::Client, std::string> gallery_cache_client(const GalleryCacheLimits& limits);

// The work after the first token refresh: all photo jobs on `client`, then
// both lists stably sorted by the bytes of `id`.
GalleryCacheResult cache_gallery_photos(const PrepareGalleryCacheArgs& args,
                                        std::shared_ptr<google::SharedAccessToken> google_token,
                                        std::shared_ptr<const http::Client> client,
                                        const google::GoogleServices& services, runtime::Runtime& runtime,
                                        const GalleryCacheLimits& limits = {});

std::expected<GalleryCacheResult, std::string> prepare_gallery_cache(PrepareGalleryCacheArgs args,
                                                                    const google::GoogleServices& services,
                                                                    runtime::Runtime& runtime,
                                                                    const GalleryCacheLimits& limits = {});

}  // namespace mirvo::gallery
