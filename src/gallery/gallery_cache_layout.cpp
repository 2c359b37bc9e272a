/*
 * Derives a cached photo's storage keys and addresses from the storage base, the prefix and the
 * Drive id. The keys keep the id as received, while every address carries it percent-encoded as
 * one path segment. Previews are always stored as .jpg, and originals take the extension that
 * original_format picks from the MIME type.
 */
#include "gallery/gallery_cache_layout.hpp"

#include "support/percent_encoding.hpp"

namespace mirvo::gallery {

std::optional<OriginalFormat> original_format(std::string_view mime_type) {
  if (mime_type == "image/png") return OriginalFormat{"png", "image/png"};
  if (mime_type == "image/jpeg") return OriginalFormat{"jpg", "image/jpeg"};
  return std::nullopt;
}

GalleryCacheLayout gallery_cache_layout(std::string_view supabase_url, std::string_view cache_prefix,
                                        std::string_view file_id, const OriginalFormat& format) {
  std::string_view base = supabase_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string prefix(cache_prefix);
  std::string id(file_id);
  std::string encoded = support::percent_encode(file_id, support::in_path_segment_set);
  std::string preview_tail = prefix + "/previews/";
  std::string original_tail = prefix + "/originals/";
  std::string ext = "." + std::string(format.extension);
  // The public address is the one the job tests with HEAD and no credentials; upload_base is where
  // the authorised uploads are posted.
  std::string public_base = std::string(base) + "/storage/v1/object/public/gallery-cache/";
  std::string upload_base = std::string(base) + "/storage/v1/object/gallery-cache/";
  return GalleryCacheLayout{
      .preview_path = preview_tail + id + ".jpg",
      .original_path = original_tail + id + ext,
      .preview_public_url = public_base + preview_tail + encoded + ".jpg",
      .original_public_url = public_base + original_tail + encoded + ext,
      .preview_upload_url = upload_base + preview_tail + encoded + ".jpg",
      .original_upload_url = upload_base + original_tail + encoded + ext,
  };
}

std::string drive_media_url(std::string_view drive_base, std::string_view file_id) {
  return std::string(drive_base) + "/drive/v3/files/" + support::percent_encode(file_id, support::in_path_segment_set) +
         "?alt=media";
}

}  // namespace mirvo::gallery
