#include "gallery/gallery_cache_job.hpp"

#include <charconv>
#include <exception>
#include <optional>

#include "gallery/gallery_cache_layout.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

namespace mirvo::gallery {
namespace {

bool failed_status(long status) { return status >= 400 && status <= 599; }

bool busy_or_restarting(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Drive names why it refused in error.errors[].reason.
bool names_rate_limit(const std::string& body) {
  auto value = json::parse_strict(body);
  if (!value || !value->is_object()) return false;
  auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return false;
  auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array()) return false;
  for (const auto& entry : *errors) {
    if (!entry.is_object()) continue;
    auto reason = entry.find("reason");
    if (reason != entry.end() && reason->is_string() &&
        (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded")) {
      return true;
    }
  }
  return false;
}

// A step that failed: its text, and whether its peer stayed unreachable
// (the outcome was a passing fault the retries outlasted).
struct StepFailure {
  std::string text;
  bool unreachable = false;
};

// A failed storage answer: the client's text, or the status it stands for.
StepFailure storage_failure(const http::Outcome& outcome, const http::PeerOutage& storage) {
  const bool unreachable = http::passing_fault(outcome, storage);
  if (!outcome) return {outcome.error().text, unreachable};
  // The status is told before a body cut off after it.
  if (long status = storage_status(*outcome); failed_status(status)) {
    return {http::status_error(status, outcome->url), unreachable};
  }
  if (outcome->body_error) return {*outcome->body_error, unreachable};
  return {http::status_error(outcome->status, outcome->url), unreachable};
}

// The address as the WHATWG URL rules read it (surrounding blanks dropped,
// host normalised, dot segments resolved), which is what gets requested.
std::expected<std::string, std::string> request_address(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected("error building request for url (" + address + "): " + parsed.error());
  return parsed->href();
}

// Present only on a 2xx answer; a failed request counts as absent. Sent
// once, on storage's outage clock: a check that fails costs at most a
// download, and the upload that follows waits out a passing fault.
bool object_present(const GalleryCacheJobInputs& inputs, const std::string& public_url) {
  auto address = request_address(public_url);
  if (!address) return false;
  auto response = http::send_once(*inputs.client, http::Request{.method = "HEAD", .url = *address, .headers = {}, .body = {}},
                                  inputs.peers->storage);
  return response && !response->body_error && response->success();
}

// An upload's failure, or nothing on success. It carries the session token,
// so a redirect is not followed: the object is then not stored. Of a
// refusal only storage's own renderings are read, for the code they carry.
std::optional<StepFailure> upload(const GalleryCacheJobInputs& inputs, const std::string& upload_url,
                                  std::string_view content_type, std::string body) {
  auto address = request_address(upload_url);
  if (!address) return StepFailure{address.error()};
  http::Request request{
      .method = "POST",
      .url = *address,
      .headers = {{"apikey", inputs.supabase_publishable_key},
                  {"Authorization", "Bearer " + inputs.supabase_access_token},
                  {"x-upsert", "true"},
                  {"content-type", std::string(content_type)}},
      .body = std::move(body),
      .skip_error_body = true,
      .error_bodies_read = {400, 500},
      .follow_redirects = false,
      .stall_timeout = inputs.stall_timeout,
      .max_body_bytes = STORAGE_REPLY_BYTES,
  };
  auto response = http::send_with_retry(*inputs.client, request, inputs.peers->storage);
  if (!response || response->body_error || !response->success()) {
    return storage_failure(response, inputs.peers->storage);
  }
  return std::nullopt;
}

}  // namespace

bool drive_passing_status(const http::Response& response) {
  if (busy_or_restarting(response.status)) return true;
  return response.status == 403 && names_rate_limit(response.body);
}

long storage_status(const http::Response& response) {
  if (response.status != 400 && response.status != 500) return response.status;
  auto value = json::parse_strict(response.body);
  if (!value || !value->is_object()) return response.status;
  auto code = value->find("statusCode");
  if (code == value->end() || !code->is_string()) return response.status;
  const std::string& text = code->get_ref<const std::string&>();
  long status = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (error != std::errc() || end != text.data() + text.size() || text.size() != 3 || status < 100) {
    return response.status;
  }
  return status;
}

bool storage_passing_status(const http::Response& response) {
  long status = storage_status(response);
  return busy_or_restarting(status) || status == 423 || status == 544;
}

GalleryCacheOutcome cache_gallery_photo(const GalleryCachePhoto& photo, const GalleryCacheJobInputs& inputs,
                                        PreviewWorkspace& workspace) {
  auto fail = [&](std::string reason, bool unreachable = false) {
    return GalleryCacheFailure{photo.id, std::move(reason), unreachable};
  };
  // "." and ".." stay unencoded in a path segment, and the URL rules would
  // resolve them: the download would ask Drive for another address.
  if (photo.id.empty() || photo.id.find('/') != std::string::npos || photo.id == "." || photo.id == "..") {
    return fail("Drive dosya kimliği geçersiz.");
  }
  auto format = original_format(photo.mime_type);
  if (!format) return fail("Orijinal indirme için yalnızca JPG ve PNG desteklenir.");
  auto layout = gallery_cache_layout(inputs.supabase_url, inputs.cache_prefix, photo.id, *format);

  bool preview_present = object_present(inputs, layout.preview_public_url);
  bool original_present = object_present(inputs, layout.original_public_url);
  if (preview_present && original_present) {
    return GalleryCacheItem{photo.id, layout.preview_path, layout.original_path, 0};
  }
  // Storage that is down takes no upload: the photo fails before its
  // download, as its first upload would.
  if (auto down = inputs.peers->storage.down()) {
    return fail((original_present ? "Geçici önizleme yüklenemedi: " : "Geçici orijinal dosya yüklenemedi: ") +
                    storage_failure(*down, inputs.peers->storage).text,
                true);
  }

  auto drive_url = request_address(drive_media_url(inputs.drive_base_url, photo.id));
  if (!drive_url) return fail("Drive fotoğrafı indirilemedi: " + drive_url.error());
  auto token = inputs.google_token->current();
  if (!token) return fail(std::move(token.error()));
  http::Outcome download;
  // A token Drive refuses (401) is renewed once, and the download repeated.
  for (bool renewed = false;; renewed = true) {
    download = http::send_with_retry(
        *inputs.client,
        http::Request{.method = "GET",
                      .url = *drive_url,
                      .headers = {{"Authorization", "Bearer " + *token}},
                      .body = {},
                      .skip_error_body = true,
                      .error_bodies_read = {403},
                      .stall_timeout = inputs.stall_timeout,
                      .max_body_bytes = MAX_ORIGINAL_BYTES},
        inputs.peers->drive);
    if (renewed || !download || download->status != 401) break;
    token = inputs.google_token->renewed_after(*token);
    if (!token) return fail(std::move(token.error()));
  }
  const bool drive_unreachable = http::passing_fault(download, inputs.peers->drive);
  if (!download) return fail("Drive fotoğrafı indirilemedi: " + download.error().text, drive_unreachable);
  // Once the headers are in, an error status is reported before the body.
  if (failed_status(download->status)) {
    return fail("Drive fotoğrafı indirilemedi: " + http::status_error(download->status, download->url),
                drive_unreachable);
  }
  if (download->body_error) return fail("Drive fotoğrafı okunamadı: " + *download->body_error, drive_unreachable);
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
    if (auto error = upload(inputs, layout.original_upload_url, format->content_type, std::move(original))) {
      return fail("Geçici orijinal dosya yüklenemedi: " + error->text, error->unreachable);
    }
  }
  if (!preview_present) {
    if (auto error = upload(inputs, layout.preview_upload_url, "image/jpeg", std::move(*preview))) {
      return fail("Geçici önizleme yüklenemedi: " + error->text, error->unreachable);
    }
  }
  return GalleryCacheItem{photo.id, layout.preview_path, layout.original_path, byte_count};
}

}  // namespace mirvo::gallery
