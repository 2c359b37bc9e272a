// The Turkish text for a failed reply of the photo-number function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::photo_ids {

// The first row that applies wins, so a status beats a code only for 401
// and 413: 401; 413 or "image_too_large"; 429 or "daily_limit_reached";
// 503 or "service_not_configured"; anything else. Codes compare exactly.
std::string service_error_message(std::uint16_t status, std::optional<std::string_view> code);

}  // namespace mirvo::photo_ids
