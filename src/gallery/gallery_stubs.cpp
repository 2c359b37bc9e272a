// Temporary definitions so the command table links while the gallery command
// is being written; replaced file by file.
#include "gallery/prepare_gallery_cache.hpp"

namespace mirvo::gallery {

// Each step hands back the first error text unchanged: opening the record with the two keys it
// lists, then reading id, then mimeType. The photo is built only once both required strings have
// been read, so a missing or non-string field stops it there.
std::expected<GalleryCachePhoto, std::string> read_gallery_cache_photo(const json::Json& value) {
  auto record = json::Record::open(value, {"id", "mimeType"}, "struct GalleryCachePhoto");
  if (!record) return std::unexpected(record.error());
  auto id = record->required_string("id");
  if (!id) return std::unexpected(id.error());
  auto mime = record->required_string("mimeType");
  if (!mime) return std::unexpected(mime.error());
  return GalleryCachePhoto{*id, *mime};
}
json::Json write_gallery_cache_result(const GalleryCacheResult&) { return json::Json::object(); }
std::expected<GalleryCacheResult, std::string> prepare_gallery_cache(PrepareGalleryCacheArgs,
                                                                    const google::GoogleServices&,
                                                                    bridge::Runtime&) {
  return std::unexpected(std::string("prepare_gallery_cache is not built yet"));
}

}  // namespace mirvo::gallery
