/*
 * Turns one JSON element into a GalleryCachePhoto: json::Record opens it with the field names id
 * and mimeType, each field must be a string, and the first failure's message is returned
 * unchanged.
 */
#include "gallery/gallery_cache_photo.hpp"

namespace mirvo::gallery {

std::expected<GalleryCachePhoto, std::string> read_gallery_cache_photo(const json::Json& value) {
  auto record = json::Record::open(value, {"id", "mimeType"}, "struct GalleryCachePhoto");
  if (!record) return std::unexpected(std::move(record.error()));
  auto id = record->required_string("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto mime_type = record->required_string("mimeType");
  if (!mime_type) return std::unexpected(std::move(mime_type.error()));
  return GalleryCachePhoto{std::move(*id), std::move(*mime_type)};
}

}  // namespace mirvo::gallery
