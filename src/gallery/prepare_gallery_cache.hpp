// prepare_gallery_cache: puts a preview and an original copy of each photo
// into the cloud bucket, at most four photos at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "bridge/runtime.hpp"
#include "gallery/gallery_cache_photo.hpp"
#include "google/google_services.hpp"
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

json::Json write_gallery_cache_result(const GalleryCacheResult& result);

std::expected<GalleryCacheResult, std::string> prepare_gallery_cache(PrepareGalleryCacheArgs args,
                                                                    const google::GoogleServices& services,
                                                                    bridge::Runtime& runtime);

}  // namespace mirvo::gallery
