// extract_photo_ids_with_gemini: sends one local image to the cloud project's
// photo-number function and returns the numbers it read.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace mirvo::photo_ids {

struct GeminiIdExtraction {
  std::vector<std::string> ids;
  std::string model;
};

json::Json write_id_extraction(const GeminiIdExtraction& extraction);

inline constexpr std::chrono::seconds PHOTO_ID_REQUEST_TIMEOUT{100};

// `timeout` exists for tests of a stalled service; callers keep the default.
std::expected<GeminiIdExtraction, std::string> extract_photo_ids_with_gemini(
    std::string image_path, std::string supabase_url, std::string publishable_key, std::string access_token,
    std::chrono::milliseconds timeout = PHOTO_ID_REQUEST_TIMEOUT);

}  // namespace mirvo::photo_ids
