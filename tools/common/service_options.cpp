#include "common/service_options.hpp"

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
  if (target == nullptr) return false;
  if (i + 1 >= argc) return std::unexpected("option " + std::string(option) + " needs a value");
  *target = argv[++i];
  return true;
}

}  // namespace mirvo::tools
