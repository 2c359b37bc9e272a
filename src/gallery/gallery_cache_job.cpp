#include "gallery/gallery_cache_job.hpp"

#include <exception>
#include <optional>

#include "gallery/gallery_cache_layout.hpp"
#include "support/url.hpp"

namespace mirvo::gallery {
namespace {

bool failed_status(long status) { return status >= 400 && status <= 599; }

// The address as the WHATWG URL rules read it (surrounding blanks dropped,
// host normalised, dot segments resolved), which is what gets requested.
std::expected<std::string, std::string> request_address(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected("error building request for url (" + address + "): " + parsed.error());
  return parsed->href();
}

// Present only on a 2xx answer; a failed request counts as absent.
bool object_present(const http::Client& client, const std::string& public_url) {
  auto address = request_address(public_url);
  if (!address) return false;
  auto response = client.send(http::Request{.method = "HEAD", .url = *address, .headers = {}, .body = {}});
  return response && response->success();
}

// An upload's failure text, or nothing on success.
std::optional<std::string> upload(const http::Client& client, const GalleryCacheJobInputs& inputs,
                                  const std::string& upload_url, std::string_view content_type, std::string body) {
  auto address = request_address(upload_url);
  if (!address) return address.error();
  const std::string& url = *address;
  if (!http::valid_header_value(inputs.supabase_publishable_key)) return http::invalid_header_error("apikey", url);
  if (!http::valid_header_value(inputs.supabase_access_token)) {
    return http::invalid_header_error("Authorization", url);
  }
  http::Request request{
      .method = "POST",
      .url = url,
      .headers = {{"apikey", inputs.supabase_publishable_key},
                  {"Authorization", "Bearer " + inputs.supabase_access_token},
                  {"x-upsert", "true"},
                  {"content-type", std::string(content_type)}},
      .body = std::move(body),
      .skip_error_body = true,
  };
  auto response = client.send(request);
  if (!response) return response.error();
  if (failed_status(response->status)) return http::status_error(response->status, response->url);
  return std::nullopt;
}

}  // namespace

GalleryCacheOutcome cache_gallery_photo(const GalleryCachePhoto& photo, const GalleryCacheJobInputs& inputs,
                                        PreviewWorkspace& workspace) {
  auto fail = [&](std::string reason) { return GalleryCacheFailure{photo.id, std::move(reason)}; };
  // "." and ".." stay unencoded in a path segment, and the URL rules would
  // resolve them: the download would ask Drive for another address.
  if (photo.id.empty() || photo.id.find('/') != std::string::npos || photo.id == "." || photo.id == "..") {
    return fail("Drive dosya kimliği geçersiz.");
  }
  auto format = original_format(photo.mime_type);
  if (!format) return fail("Orijinal indirme için yalnızca JPG ve PNG desteklenir.");
  auto layout = gallery_cache_layout(inputs.supabase_url, inputs.cache_prefix, photo.id, *format);
  const http::Client& client = *inputs.client;

  bool preview_present = object_present(client, layout.preview_public_url);
  bool original_present = object_present(client, layout.original_public_url);
  if (preview_present && original_present) {
    return GalleryCacheItem{photo.id, layout.preview_path, layout.original_path, 0};
  }

  auto drive_url = request_address(drive_media_url(inputs.drive_base_url, photo.id));
  if (!drive_url) return fail("Drive fotoğrafı indirilemedi: " + drive_url.error());
  if (!http::valid_header_value(inputs.google_access_token)) {
    return fail("Drive fotoğrafı indirilemedi: " + http::invalid_header_error("Authorization", *drive_url));
  }
  auto download = client.send_keeping_status(http::Request{
      .method = "GET", .url = *drive_url, .headers = {{"Authorization", "Bearer " + inputs.google_access_token}},
      .body = {}, .skip_error_body = true, .max_body_bytes = MAX_ORIGINAL_BYTES});
  if (!download) return fail("Drive fotoğrafı indirilemedi: " + download.error());
  // Once the headers are in, an error status is reported before the body.
  if (failed_status(download->status)) {
    return fail("Drive fotoğrafı indirilemedi: " + http::status_error(download->status, download->url));
  }
  if (download->body_error) return fail("Drive fotoğrafı okunamadı: " + *download->body_error);
  // The rendering only reads the bytes; once it is done they move on into
  // the upload.
  std::string original = std::move(download->body);
  std::uint64_t original_size = original.size();

  // The job already holds a blocking thread: it renders here. Queueing the
  // rendering on the same pool and waiting for it would hold one thread
  // waiting for another, and none comes once the pool is at its limit.
  std::expected<std::string, std::string> preview;
  try {
    preview = render_gallery_preview(original, workspace);
  } catch (const std::exception& e) {
    return fail(std::string("Önizleme işlemi tamamlanamadı: ") + e.what());
  } catch (...) {
    return fail("Önizleme işlemi tamamlanamadı: the rendering task stopped without a result");
  }
  if (!preview) return fail(std::move(preview.error()));
  std::uint64_t byte_count = original_size + preview->size();

  if (!original_present) {
    if (auto error = upload(client, inputs, layout.original_upload_url, format->content_type, std::move(original))) {
      return fail("Geçici orijinal dosya yüklenemedi: " + *error);
    }
  }
  if (!preview_present) {
    if (auto error = upload(client, inputs, layout.preview_upload_url, "image/jpeg", std::move(*preview))) {
      return fail("Geçici önizleme yüklenemedi: " + *error);
    }
  }
  return GalleryCacheItem{photo.id, layout.preview_path, layout.original_path, byte_count};
}

}  // namespace mirvo::gallery
