/*
 * Caches a list of photos in two stages. prepare_gallery_cache checks the OAuth config, then the
 * inputs, refreshes the Google token once, builds the HTTP client and then runs every photo job,
 * returning the first failure's text at any of these steps. cache_gallery_photos gathers the jobs'
 * outcomes into cached and failed lists sorted by id. The writers turn a result into JSON.
 */
#include "gallery/prepare_gallery_cache.hpp"

#include <algorithm>

#include "gallery/gallery_cache_jobs.hpp"
#include "google/oauth_client.hpp"
#include "google/token_endpoint.hpp"
#include "google/token_refresh.hpp"
#include "support/text.hpp"

namespace mirvo::gallery {
json::Json write_gallery_cache_item(const GalleryCacheItem& item) {
  json::Json out = json::Json::object();
  out["id"] = item.id;
  out["previewPath"] = item.preview_path;
  out["originalPath"] = item.original_path;
  out["byteCount"] = item.byte_count;
  return out;
}

json::Json write_gallery_cache_failure(const GalleryCacheFailure& failure) {
  json::Json out = json::Json::object();
  out["id"] = failure.id;
  out["reason"] = failure.reason;
  // The key is written only when true, so its absence means false.
  if (failure.unreachable) out["unreachable"] = true;
  return out;
}

json::Json write_gallery_cache_result(const GalleryCacheResult& result) {
  json::Json cached = json::Json::array();
  for (const auto& item : result.cached) cached.push_back(write_gallery_cache_item(item));
  json::Json failed = json::Json::array();
  for (const auto& failure : result.failed) failed.push_back(write_gallery_cache_failure(failure));
  json::Json out = json::Json::object();
  out["cached"] = std::move(cached);
  out["failed"] = std::move(failed);
  return out;
}

std::optional<std::string> check_gallery_cache_inputs(const PrepareGalleryCacheArgs& args) {
  if (!args.supabase_url.starts_with("https://") || text::trim(args.supabase_publishable_key).empty()) {
    return "Supabase Storage bağlantısı geçersiz.";
  }
  if (text::trim(args.supabase_access_token).empty()) return "Supabase oturumu bulunamadı.";
  // The prefix must be exactly CACHE_PREFIX_LENGTH characters, each one accepted by
  // text::is_hex_digit.
  if (args.cache_prefix.size() != CACHE_PREFIX_LENGTH ||
      !std::all_of(args.cache_prefix.begin(), args.cache_prefix.end(), text::is_hex_digit)) {
    return "Galeri cache anahtarı geçersiz.";
  }
  if (args.photos.empty()) return "Cache hazırlanacak fotoğraf bulunamadı.";
  return std::nullopt;
}

std::expected<http::Client, std::string> gallery_cache_client(const GalleryCacheLimits& limits) {
  // The client's total time-out is the request time-out. Transfers get a stall limit with the same
  // value through the job inputs.
  return http::Client::create({.total_timeout = limits.request_timeout, .connect_timeout = limits.connect_timeout});
}

GalleryCacheResult cache_gallery_photos(const PrepareGalleryCacheArgs& args,
                                        std::shared_ptr<google::SharedAccessToken> google_token,
                                        std::shared_ptr<const http::Client> client,
                                        const google::GoogleServices& services, runtime::Runtime& runtime,
                                        const GalleryCacheLimits& limits) {
  // The jobs share one GalleryCachePeers, made anew for each call with the call's retry policy.
  GalleryCacheJobInputs inputs{
      .google_token = std::move(google_token),
      .drive_base_url = services.endpoints.drive,
      .supabase_url = args.supabase_url,
      .supabase_publishable_key = args.supabase_publishable_key,
      .supabase_access_token = args.supabase_access_token,
      .cache_prefix = args.cache_prefix,
      .client = std::move(client),
      .peers = std::make_shared<GalleryCachePeers>(limits.retry),
      .stall_timeout = limits.request_timeout,
  };
  GalleryCacheResult result;
  // Each outcome is either a cached item or a failure; the second branch takes the failure out of
  // the variant.
  for (auto& outcome : run_gallery_cache_jobs(args.photos, inputs, runtime)) {
    if (auto* item = std::get_if<GalleryCacheItem>(&outcome)) {
      result.cached.push_back(std::move(*item));
    } else {
      result.failed.push_back(std::get<GalleryCacheFailure>(std::move(outcome)));
    }
  }
  // Byte order (std::string compares as unsigned char); equal ids keep the
  // order in which their jobs finished.
  auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  std::stable_sort(result.cached.begin(), result.cached.end(), by_id);
  std::stable_sort(result.failed.begin(), result.failed.end(), by_id);
  return result;
}

std::expected<GalleryCacheResult, std::string> prepare_gallery_cache(PrepareGalleryCacheArgs args,
                                                                    const google::GoogleServices& services,
                                                                    runtime::Runtime& runtime,
                                                                    const GalleryCacheLimits& limits) {
  // A bad client id or secret is reported before any of the inputs are checked.
  auto config = google::google_oauth_config(args.client_id, args.client_secret);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto error = check_gallery_cache_inputs(args)) return std::unexpected(std::move(*error));
  // Every refresh of the call, the first and those of the jobs, shares one
  // outage clock of the token endpoint.
  auto token_endpoint = std::make_shared<http::PeerOutage>(limits.retry, google::token_endpoint_passing_status);
  // The lambda holds the trimmed email, its own copy of the config and the shared outage clock. It
  // refers to `services` by reference, so refreshes may run only while that object lives.
  google::SharedAccessToken::Refresh refresh = [email = std::string(text::trim(args.email)), config = *config,
                                                &services, token_endpoint] {
    return google::refresh_google_access_token(email, config, services, token_endpoint.get());
  };
  // A failed first refresh ends the call before a client is made or any photo is tried.
  auto first = refresh();
  if (!first) return std::unexpected(std::move(first.error()));
  auto client = gallery_cache_client(limits);
  if (!client) return std::unexpected("HTTP istemcisi hazırlanamadı: " + client.error());
  return cache_gallery_photos(args, std::make_shared<google::SharedAccessToken>(std::move(*first), std::move(refresh)),
                              std::make_shared<const http::Client>(std::move(*client)), services, runtime, limits);
}

}  // namespace mirvo::gallery
