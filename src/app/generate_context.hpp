// generate_context: assembles the application context from compiled-in data.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "frame/app_context.hpp"

namespace mirvo::app {

inline constexpr const char* APP_IDENTIFIER = "com.mirvo.studio";

// The application's package facts and build-time settings: plain data for
// packaging and the page build, which the running program never reads (no
// window applies them, nothing loads the development address).
struct PackageFacts {
  std::string_view product_name;
  std::string_view version;  // checked to be MAJOR.MINOR.PATCH at start-up
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  std::string_view development_address;
  std::string_view page_folder;  // relative to the configuration
};
inline constexpr PackageFacts PACKAGE_FACTS{
    .product_name = "Mirvo Studio",
    .version = "0.1.0",
    .authors = "Mirvo",
    .description = "Mirvo photographer desktop application",
    .package_name = "mirvo-desktop",
    .development_address = "http://localhost:1420/",
    .page_folder = "../dist",
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// Stops with a fatal error (an exception) when a compiled-in value does not
// parse; it has no failure result.
frame::AppContext generate_context(frame::FrontendAssets assets);

// "MAJOR.MINOR.PATCH" without pre-release or build parts.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

}  // namespace mirvo::app
