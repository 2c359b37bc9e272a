// extract_photo_ids_with_gemini: sends one local image to the cloud project's
// photo-number function and returns the numbers it read.
//
// Runs on the calling command task: the file tests and the read happen there,
// not on the blocking pool. Each call builds its own HTTP client and keeps
// nothing afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "photo_ids/photo_id_records.hpp"
#include "support/json.hpp"

namespace mirvo::photo_ids {

// A file of exactly this size is sent; one byte more is refused unread.
inline constexpr std::uint64_t MAX_PHOTO_BYTES = 15 * 1024 * 1024;
// The whole exchange, from connecting until the reply body has been read.
inline constexpr std::chrono::seconds PHOTO_ID_REQUEST_TIMEOUT{100};

// `base` followed by "/functions/v1/extract-photo-ids".
std::string photo_ids_endpoint(std::string_view base);

// "Fotoğraf okunamadı: " + the system's error text.
std::string photo_read_error(std::string_view system_error);
// "Mirvo servis adresi geçersiz."
std::string service_address_error();
// "Mirvo bağlantısı hazırlanamadı: " + the client's error text.
std::string client_build_error(std::string_view client_error);

// `timeout` exists for tests of a stalled service; callers keep the default.
std::expected<GeminiIdExtraction, std::string> extract_photo_ids_with_gemini(
    std::string image_path, std::string supabase_url, std::string publishable_key, std::string access_token,
    std::chrono::milliseconds timeout = PHOTO_ID_REQUEST_TIMEOUT);

}  // namespace mirvo::photo_ids
