#include "bridge/command_environment.hpp"

#include "support/spawn.hpp"
#include "support/uri_launcher.hpp"

namespace mirvo::bridge {

google::GoogleServices make_google_services(const ServiceOverrides& overrides) {
  google::GoogleServices services;
  if (overrides.google_accounts) services.endpoints.accounts = *overrides.google_accounts;
  if (overrides.google_oauth) services.endpoints.oauth = *overrides.google_oauth;
  if (overrides.google_userinfo) services.endpoints.userinfo = *overrides.google_userinfo;
  if (overrides.google_drive) services.endpoints.drive = *overrides.google_drive;
  if (overrides.open_url_with) {
    services.open_url = [program = *overrides.open_url_with](const std::string& url) {
      return process::spawn_detached(program, {url});
    };
  } else {
    services.open_url = [](const std::string& url) { return desktop::open_uri(url); };
  }
  return services;
}

}  // namespace mirvo::bridge
