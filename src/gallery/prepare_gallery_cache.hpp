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
#include "runtime/runtime.hpp"
#include "support/http_client.hpp"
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
};

struct GalleryCacheResult {
  std::vector<GalleryCacheItem> cached;
  std::vector<GalleryCacheFailure> failed;
};

inline constexpr std::chrono::seconds GALLERY_CACHE_REQUEST_TIMEOUT{120};
inline constexpr std::size_t CACHE_PREFIX_LENGTH = 64;

json::Json write_gallery_cache_item(const GalleryCacheItem& item);
json::Json write_gallery_cache_failure(const GalleryCacheFailure& failure);
json::Json write_gallery_cache_result(const GalleryCacheResult& result);

// The checks of the storage address and key, the session, the cache prefix
// and the photo list, in this order: the first failure's text, or nothing.
std::optional<std::string> check_gallery_cache_inputs(const PrepareGalleryCacheArgs& args);

// The work after the token refresh: all photo jobs on `client`, then both
// lists stably sorted by the bytes of `id`.
GalleryCacheResult cache_gallery_photos(const PrepareGalleryCacheArgs& args, const std::string& google_access_token,
                                        std::shared_ptr<const http::Client> client,
                                        const google::GoogleServices& services, runtime::Runtime& runtime);

std::expected<GalleryCacheResult, std::string> prepare_gallery_cache(PrepareGalleryCacheArgs args,
                                                                    const google::GoogleServices& services,
                                                                    runtime::Runtime& runtime);

}  // namespace mirvo::gallery
