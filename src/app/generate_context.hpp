// generate_context: assembles the application context from compiled-in data.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "frame/app_context.hpp"

namespace mirvo::app {

inline constexpr const char* APP_IDENTIFIER = "com.mirvo.studio";

// Stops with a fatal error (an exception) when a compiled-in value does not
// parse; it has no failure result.
frame::AppContext generate_context(frame::FrontendAssets assets);

// "MAJOR.MINOR.PATCH" without pre-release or build parts.
std::expected<frame::SemanticVersion, std::string> parse_version(std::string_view text);

}  // namespace mirvo::app
