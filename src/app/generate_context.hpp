// generate_context: assembles the application context from compiled-in data.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/app_context.hpp"

namespace mirvo::app {

inline constexpr const char* APP_IDENTIFIER = "com.mirvo.studio";

// Stops with a fatal error (an exception) when a compiled-in value does not
// parse; it has no failure result.
AppContext generate_context(FrontendAssets assets);

// "MAJOR.MINOR.PATCH" without pre-release or build parts.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

}  // namespace mirvo::app
