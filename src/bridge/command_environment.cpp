/*
 * Builds the run's Google services and the gallery preparation's limits from the defaults, the
 * build settings and a harness's overrides. For each Google address the last source that gives one
 * wins: the default, then a non-empty build setting, then an override. The URL opener starts a
 * named program detached, or uses the desktop's handler when no program is named.
 */
#include "bridge/command_environment.hpp"

#include <string_view>

#include "build_settings.hpp"
#include "support/spawn.hpp"
#include "support/uri_launcher.hpp"

namespace mirvo::bridge {

google::GoogleServices make_google_services(const ServiceOverrides& overrides) {
  google::GoogleServices services;
  // The run's one store: whichever command first needs it sets up its
  // connection to the Secret Service.
  services.credentials = google::make_google_credential_store();
  // A test build names its stand-in through the build settings; empty
  // settings keep Google's hosts.
  const auto from_settings = [](std::string& endpoint, std::string_view setting) {
    // An empty setting leaves the address as it is, so a shipped build keeps the default hosts.
    if (!setting.empty()) endpoint = setting;
  };
  from_settings(services.endpoints.accounts, build_settings::google_accounts_url);
  from_settings(services.endpoints.oauth, build_settings::google_oauth_url);
  from_settings(services.endpoints.userinfo, build_settings::google_userinfo_url);
  from_settings(services.endpoints.drive, build_settings::google_drive_url);
  // Overrides come after the build settings, so a harness's address wins over a test build's.
  if (overrides.google_accounts) services.endpoints.accounts = *overrides.google_accounts;
  if (overrides.google_oauth) services.endpoints.oauth = *overrides.google_oauth;
  if (overrides.google_userinfo) services.endpoints.userinfo = *overrides.google_userinfo;
  if (overrides.google_drive) services.endpoints.drive = *overrides.google_drive;
  if (overrides.open_url_with) {
    // The program name is copied into the opener, so the opener does not depend on the overrides
    // outliving this call.
    services.open_url = [program = *overrides.open_url_with](const std::string& url) {
      return process::spawn_detached(program, {url});
    };
  } else {
    services.open_url = [](const std::string& url) { return desktop::open_uri(url); };
  }
  return services;
}

gallery::GalleryCacheLimits make_gallery_limits(const ServiceOverrides& overrides) {
  gallery::GalleryCacheLimits limits;
  if (overrides.gallery_retry_wait) {
    // One override wait sets both the first and the largest retry delay, so every wait is the same
    // length; the outage limit is thirty of them, e.g. 100 ms gives 3000 ms.
    limits.retry.first_delay = limits.retry.max_delay = *overrides.gallery_retry_wait;
    limits.retry.outage_limit = *overrides.gallery_retry_wait * 30;
  }
  return limits;
}

}  // namespace mirvo::bridge
