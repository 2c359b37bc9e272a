/*
 * Checks the compiled-in cloud address and version, then builds the application context. The
 * context holds a config with the product name, version, identifier, one default window and the
 * policy, plus the drawn icon, the page permissions and the given assets.
 */
#include "app/generate_context.hpp"

#include <charconv>
#include <stdexcept>

#include "app/content_security_policy.hpp"
#include "app/page_permissions.hpp"
#include "app/window_icon.hpp"
#include "build_settings.hpp"

namespace mirvo::app {

// "0.1.0" passes. "1.2" fails at the third part because at reaches end. A part too large for 64
// bits makes from_chars report an error.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected("invalid version \"" + std::string(text) + "\"");
      ++at;
    }
    // No leading zeros, as semantic versions require.
    if (at != end && *at == '0' && at + 1 != end && *(at + 1) != '.') {
      return std::unexpected("invalid version \"" + std::string(text) + "\"");
    }
    auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc{}) return std::unexpected("invalid version \"" + std::string(text) + "\"");
    at = next;
  }
  // Trailing text such as "-rc" after the patch number is rejected.
  if (at != end) return std::unexpected("invalid version \"" + std::string(text) + "\"");
  return version;
}

frame::AppContext generate_context(frame::FrontendAssets assets) {
  auto policy = content_security_policy(build_settings::cloud_project_url);
  if (!policy) throw std::runtime_error(policy.error());
  // Only the check matters here; the config keeps the version as text.
  if (auto version = parse_version(PACKAGE_FACTS.version); !version) throw std::runtime_error(version.error());
  return frame::AppContext{
      .config =
          {
              .product_name = std::string(PACKAGE_FACTS.product_name),
              .version = std::string(PACKAGE_FACTS.version),
              .identifier = APP_IDENTIFIER,
              .windows = {frame::WindowSettings{}},
              .content_security_policy = std::move(*policy),
          },
      .default_window_icon = default_window_icon(),
      .permissions = page_permissions(),
      .assets = std::move(assets),
  };
}

}  // namespace mirvo::app
