// The records exchanged with the cloud project's photo-number function: the
// request body, the reply on success (also the command's result) and the
// reply on failure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace mirvo::photo_ids {

struct GeminiIdExtraction {
  std::vector<std::string> ids;  // as the function read them, in its order
  std::string model;
};

struct ServiceError {
  std::optional<std::string> error;  // the function's error code
};

// The reply body on success: one JSON value, either {"ids": [...], "model": "..."}
// (other keys ignored) or ["ids..."], "model"] by position; anything else,
// a missing key or a null included, is an error.
std::expected<GeminiIdExtraction, std::string> read_gemini_id_extraction(std::string_view body);
// The reply body on failure: {"error": "code"} or ["code"]; a null or absent
// code is none.
std::expected<ServiceError, std::string> read_service_error(std::string_view body);

// The command's result for the page: {"ids": [...], "model": "..."}, values unchanged.
json::Json write_id_extraction(const GeminiIdExtraction& extraction);

// The request body, compact: {"imageBase64":"<standard, padded Base64>","mimeType":"<type>"}.
std::string write_photo_id_request(std::string_view image, std::string_view mime_type);

}  // namespace mirvo::photo_ids
