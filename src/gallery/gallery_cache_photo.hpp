// GalleryCachePhoto: one photo the page asks to prepare (Drive id, MIME type).
#pragma once

#include <expected>
#include <string>

#include "support/json.hpp"

namespace mirvo::gallery {

struct GalleryCachePhoto {
  std::string id;
  std::string mime_type;
};

// Reads one element of the `photos` argument (object or two-element array).
std::expected<GalleryCachePhoto, std::string> read_gallery_cache_photo(const json::Json& value);

}  // namespace mirvo::gallery
