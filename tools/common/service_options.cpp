/*
 * Recognises one harness option at argv[i] and stores its value in the overrides. The address and
 * program options pick a pointer to their field and copy the next argument into it, while
 * --gallery-retry-ms is parsed on its own path. A consumed value leaves i on it, for the caller's
 * loop to step past; an unknown option leaves i alone.
 */
#include "common/service_options.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace mirvo::tools {

std::expected<bool, std::string> read_service_option(int& i, int argc, char** argv,
                                                     bridge::ServiceOverrides& overrides) {
  std::string_view option = argv[i];
  std::optional<std::string>* target = nullptr;
  if (option == "--google-accounts") target = &overrides.google_accounts;
  if (option == "--google-oauth") target = &overrides.google_oauth;
  if (option == "--google-userinfo") target = &overrides.google_userinfo;
  if (option == "--google-drive") target = &overrides.google_drive;
  if (option == "--open-url-with") target = &overrides.open_url_with;
  if (option == "--gallery-retry-ms") {
    if (i + 1 >= argc) return std::unexpected("option " + std::string(option) + " needs a value");
    std::string_view value = argv[++i];
    unsigned long ms = 0;
    // The whole value must be digits: "250" gives 250 ms, while "250ms", "-5", an empty value or
    // one beyond unsigned long is refused.
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (error != std::errc() || end != value.data() + value.size()) {
      return std::unexpected("option " + std::string(option) + " needs a number of milliseconds");
    }
    overrides.gallery_retry_wait = std::chrono::milliseconds(ms);
    return true;
  }
  if (target == nullptr) return false;
  if (i + 1 >= argc) return std::unexpected("option " + std::string(option) + " needs a value");
  *target = argv[++i];
  return true;
}

}  // namespace mirvo::tools
