/*
 * Checks that the credential store writes a refresh token into the session keyring under a fixed
 * schema name and fixed "service" and "account" attributes. It does this by reading the token back
 * straight through libsecret, then clearing it.
 */
#include "google/google_services.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "support/crypto.hpp"
#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

// Every stored connection is found under these names; a change would orphan
// the refresh tokens of every installation, so they are written out here.
TEST(GoogleCredentialStore, KeepsTheRefreshTokenUnderTheStudiosService) {
  // Without a session bus and an unlocked keyring, libsecret cannot store anything, so the test is
  // skipped rather than failed.
  if (!testing::have_session_bus()) {
    GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  }
  // The schema is written out here rather than taken from the code under test, so a renamed schema
  // or attribute makes the lookup below find nothing.
  static const SecretSchema literal = {
      "com.mirvo.studio.google",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(GOOGLE_CREDENTIAL_SERVICE, "com.mirvo.studio.google");
  // A random account name keeps runs apart and cannot match an entry left in the keyring by an
  // earlier run.
  auto account = "names." + crypto::hex_lower(crypto::random_bytes(5).value()) + "@example.com";
  auto entry = make_google_credential_store()->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), account);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  ASSERT_TRUE(entry->set_secret("1//refresh").has_value());
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&literal, nullptr, &error, "service", "com.mirvo.studio.google",
                                             "account", account.c_str(), nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "1//refresh");
  secret_password_free(found);
  // Removes the entry again so the shared test keyring does not fill up with one entry per run.
  secret_password_clear_sync(&literal, nullptr, nullptr, "service", "com.mirvo.studio.google", "account",
                             account.c_str(), nullptr);
}

}  // namespace
}  // namespace mirvo::google
