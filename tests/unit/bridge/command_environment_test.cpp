/*
 * Tests for make_google_services, which builds the four Google endpoints from build settings and
 * optional harness overrides. An empty setting keeps GoogleEndpoints' default host, while a set
 * one replaces it. An override then replaces its own endpoint whatever the build setting says.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/command_environment.hpp"
#include "build_settings.hpp"

namespace {

using mirvo::bridge::make_google_services;
using mirvo::bridge::ServiceOverrides;
using mirvo::google::GoogleEndpoints;

// An empty build setting keeps Google's own host; a set one replaces it.
std::string expected(std::string_view setting, const std::string& google_host) {
  return setting.empty() ? google_host : std::string(setting);
}

TEST(CommandEnvironment, GoogleBaseAddressesComeFromTheBuildSettings) {
  // A default-built GoogleEndpoints supplies the hosts used when a setting is empty.
  const GoogleEndpoints google;
  const auto services = make_google_services();
  namespace settings = mirvo::build_settings;
  EXPECT_EQ(services.endpoints.accounts, expected(settings::google_accounts_url, google.accounts));
  EXPECT_EQ(services.endpoints.oauth, expected(settings::google_oauth_url, google.oauth));
  EXPECT_EQ(services.endpoints.userinfo, expected(settings::google_userinfo_url, google.userinfo));
  EXPECT_EQ(services.endpoints.drive, expected(settings::google_drive_url, google.drive));
}

TEST(CommandEnvironment, HarnessOverridesWinOverTheBuildSettings) {
  ServiceOverrides overrides;
  // Only oauth is overridden; drive shows that the other endpoints still follow the build
  // settings.
  overrides.google_oauth = "https://127.0.0.1:9/oauth";
  const auto services = make_google_services(overrides);
  EXPECT_EQ(services.endpoints.oauth, "https://127.0.0.1:9/oauth");
  EXPECT_EQ(services.endpoints.drive, expected(mirvo::build_settings::google_drive_url, GoogleEndpoints{}.drive));
}

TEST(CommandEnvironment, CommittedSettingsKeepGoogleHosts) {
  // The committed build-settings.json leaves the four keys empty, so only a
  // build with an overrides file naming a stand-in changes the hosts.
  if (!mirvo::build_settings::google_oauth_url.empty()) GTEST_SKIP() << "test build with a Google stand-in";
  const auto services = make_google_services();
  EXPECT_EQ(services.endpoints.accounts, "https://accounts.google.com");
  EXPECT_EQ(services.endpoints.oauth, "https://oauth2.googleapis.com");
  EXPECT_EQ(services.endpoints.userinfo, "https://openidconnect.googleapis.com");
  EXPECT_EQ(services.endpoints.drive, "https://www.googleapis.com");
}

}  // namespace
