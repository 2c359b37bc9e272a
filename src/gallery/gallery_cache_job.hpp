// cache_gallery_photo: one photo's job: existence tests, Drive download,
// preview rendering, uploads of what is missing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "gallery/gallery_cache_photo.hpp"
#include "gallery/gallery_preview.hpp"
#include "gallery/prepare_gallery_cache.hpp"
#include "google/shared_access_token.hpp"
#include "support/http_client.hpp"
#include "support/http_retry.hpp"

namespace mirvo::gallery {

// The longest original a job downloads. The decoder holds at most
// PREVIEW_DECODE_LIMIT bytes of pixels and a JPEG or PNG file is smaller than
// its pixels, so a longer body is no photo the job could preview; storage
// sets its own object limit and refuses a longer upload with a status.
inline constexpr std::size_t MAX_ORIGINAL_BYTES = PREVIEW_DECODE_LIMIT;

// The most of a storage answer's body that an upload reads: its replies and
// the refusals it renders itself are short JSON records.
inline constexpr std::size_t STORAGE_REPLY_BYTES = 16u << 10;

// Drive's passing faults: 429, 500, 502, 503, 504, and 403 when its reason
// is a rate limit (rateLimitExceeded, userRateLimitExceeded).
bool drive_passing_status(const http::Response& response);
// The status a storage answer stands for. The storage server answers the
// refusals it renders itself with HTTP 400 (500 for its code 500) and the
// real code as a string in the body's `statusCode`; any other answer is
// its HTTP status.
long storage_status(const http::Response& response);
// Storage's passing faults, by that status: 423 (a lock time-out), 429, 500,
// 502, 503 (a read-only database, throttling), 504 and 544 (a statement
// time-out).
bool storage_passing_status(const http::Response& response);

// The outage clocks of the two peers of a call's jobs.
struct GalleryCachePeers {
  explicit GalleryCachePeers(const http::RetryPolicy& policy)
      : drive(policy, drive_passing_status), storage(policy, storage_passing_status) {}
  http::PeerOutage drive;
  http::PeerOutage storage;
};

// Each job's own copies, exactly as the command received them (untrimmed),
// and what the call's jobs share.
struct GalleryCacheJobInputs {
  std::shared_ptr<google::SharedAccessToken> google_token;
  std::string drive_base_url;  // Google's Drive API host
  std::string supabase_url;
  std::string supabase_publishable_key;
  std::string supabase_access_token;
  std::string cache_prefix;
  std::shared_ptr<const http::Client> client;
  std::shared_ptr<GalleryCachePeers> peers;
  // The no-progress limit of the download and the uploads.
  std::chrono::milliseconds stall_timeout = GALLERY_CACHE_REQUEST_TIMEOUT;
};

using GalleryCacheOutcome = std::variant<GalleryCacheItem, GalleryCacheFailure>;

// Never fails as a whole: every fault becomes a GalleryCacheFailure. Blocks
// on the network and renders on the calling thread (a thread of the blocking
// pool) with `workspace`, which the caller lends to this job alone.
GalleryCacheOutcome cache_gallery_photo(const GalleryCachePhoto& photo, const GalleryCacheJobInputs& inputs,
                                        PreviewWorkspace& workspace);

}  // namespace mirvo::gallery
