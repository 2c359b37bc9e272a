// GalleryCacheLayout: where a photo's preview and original live in the
// `gallery-cache` bucket, and the addresses to test, upload and download.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirvo::gallery {

// What the original is stored as, from the photo's MIME type.
struct OriginalFormat {
  std::string_view extension;
  std::string_view content_type;
};

// Exact, case-sensitive: only "image/png" and "image/jpeg".
std::optional<OriginalFormat> original_format(std::string_view mime_type);

struct GalleryCacheLayout {
  std::string preview_path;   // {prefix}/previews/{id}.jpg, id as received
  std::string original_path;  // {prefix}/originals/{id}.{ext}
  std::string preview_public_url;
  std::string original_public_url;
  std::string preview_upload_url;
  std::string original_upload_url;
};

// `supabase_url` loses every trailing "/"; the id is percent-encoded as one
// path segment in the addresses only.
GalleryCacheLayout gallery_cache_layout(std::string_view supabase_url, std::string_view cache_prefix,
                                        std::string_view file_id, const OriginalFormat& format);

// Drive's media download address of a file: {drive}/drive/v3/files/{id}?alt=media.
std::string drive_media_url(std::string_view drive_base, std::string_view file_id);

}  // namespace mirvo::gallery
