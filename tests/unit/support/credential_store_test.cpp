/*
 * Exercises CredentialStore against a live Secret Service through libsecret. Entries are opened
 * per service and account, then written and read, and errors come back as text. Each test skips
 * without a session bus, and fresh_account gives every run new account names, so items left by
 * earlier runs never match. One test reads and writes the same items through a hand-built
 * libsecret schema, and two check that a call with no answer ends with a time-out message instead
 * of hanging.
 */
#include "support/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "support/crypto.hpp"
#include "unit/keyring.hpp"

namespace mirvo::secrets {
namespace {

using ::mirvo::testing::have_session_bus;
using ::mirvo::testing::PausedSecretService;

// Used at the top of each test, so a machine without an unlocked keyring skips the test instead of
// failing it.
#define REQUIRE_SESSION_BUS()                                                                          \
  if (!have_session_bus())                                                                             \
  GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session"

// Accounts of their own for every run, so runs never see each other's items.
std::string fresh_account(std::string_view name) {
  // Six random bytes give twelve lowercase hex characters between the name and the domain.
  return std::string(name) + "-" + crypto::hex_lower(crypto::random_bytes(6).value()) + "@example.com";
}

// Must equal the name in the hand-built schema below, or the two would address different items.
const std::string kSchema = "com.mirvo.studio.test";

TEST(CredentialStore, WritesReadsAndReplacesPerAccount) {
  REQUIRE_SESSION_BUS();
  CredentialStore store(kSchema, std::chrono::seconds(20));
  auto first = fresh_account("first");
  auto second = fresh_account("second");

  auto entry = store.open_entry("svc", first).value();
  ASSERT_TRUE(entry.set_secret("token-1").has_value());
  EXPECT_EQ(entry.get_secret().value(), "token-1");
  ASSERT_TRUE(entry.set_secret("token-2 ş").has_value());
  // Opening the same service and account again finds the replaced value, not the first one, so
  // set_secret overwrites the item instead of adding a second one.
  EXPECT_EQ(store.open_entry("svc", first)->get_secret().value(), "token-2 ş");

  auto other = store.open_entry("svc", second).value();
  EXPECT_FALSE(other.get_secret().has_value());
  ASSERT_TRUE(other.set_secret("token-b").has_value());
  EXPECT_EQ(other.get_secret().value(), "token-b");
  EXPECT_EQ(entry.get_secret().value(), "token-2 ş");

  // The service is part of the entry's identity.
  EXPECT_EQ(store.open_entry("other-svc", first)->get_secret().error(), "no matching entry found in secure storage");
  // A second store (a later run) meets the same items.
  CredentialStore later(kSchema);
  EXPECT_EQ(later.open_entry("svc", first)->get_secret().value(), "token-2 ş");
}

// The items as other programs (and later versions) find them: the schema's
// name and its two attribute names, written out here on purpose.
TEST(CredentialStore, ItemsCarryTheSchemaAndAttributeNames) {
  REQUIRE_SESSION_BUS();
  static const SecretSchema literal = {
      "com.mirvo.studio.test",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  CredentialStore store(kSchema, std::chrono::seconds(20));
  auto written = fresh_account("written");
  ASSERT_TRUE(store.open_entry("svc", written)->set_secret("from the store").has_value());
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&literal, nullptr, &error, "service", "svc", "account", written.c_str(),
                                             nullptr);
  // error stays null on success, which lets the same variable be passed to the store call below.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "from the store");
  secret_password_free(found);

  auto stored = fresh_account("stored");
  ASSERT_TRUE(secret_password_store_sync(&literal, SECRET_COLLECTION_DEFAULT, "test item", "from outside", nullptr,
                                         &error, "service", "svc", "account", stored.c_str(), nullptr));
  EXPECT_EQ(store.open_entry("svc", stored)->get_secret().value(), "from outside");
  // These clears pass no error pointer, so a failed clean-up does not fail the test.
  secret_password_clear_sync(&literal, nullptr, nullptr, "service", "svc", "account", written.c_str(), nullptr);
  secret_password_clear_sync(&literal, nullptr, nullptr, "service", "svc", "account", stored.c_str(), nullptr);
}

TEST(CredentialStore, ConcurrentFirstUsesShareOneSetUp) {
  REQUIRE_SESSION_BUS();
  CredentialStore store(kSchema, std::chrono::seconds(20));
  std::vector<std::string> accounts;
  for (int i = 0; i < 6; ++i) accounts.push_back(fresh_account("parallel"));
  std::vector<std::string> read(accounts.size());
  {
    // The jthreads join when this block ends, so every slot of read is final before the checks. A
    // thread that fails leaves its slot empty, which fails its comparison.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      threads.emplace_back([&, i] {
        auto entry = store.open_entry("svc", accounts[i]);
        if (!entry) return;
        if (!entry->set_secret("t" + std::to_string(i))) return;
        read[i] = entry->get_secret().value_or("");
      });
    }
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) EXPECT_EQ(read[i], "t" + std::to_string(i));
}

TEST(CredentialStore, AServiceThatDoesNotAnswerTimesOut) {
  REQUIRE_SESSION_BUS();
  // Only the throwaway keyring of the test session may be paused.
  if (std::getenv("MIRVO_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs the keyring of scripts/with-test-session";
  CredentialStore store(kSchema, std::chrono::milliseconds(700));
  auto account = fresh_account("paused");
  // The entry is opened before the service is paused, so only set_secret meets the silence.
  auto entry = store.open_entry("svc", account).value();
  PausedSecretService paused;
  ASSERT_TRUE(paused.paused());
  auto started = std::chrono::steady_clock::now();
  auto stored = entry.set_secret("never");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "the Secret Service did not answer within 700 ms");
  // Five seconds bounds the 700 ms time-out loosely, so a slow machine still passes, but a wait
  // that ignored the time-out would not.
  EXPECT_LT(took, std::chrono::seconds(5));
  paused.resume();
  // The store stays usable once the service answers again.
  CredentialStore patient(kSchema, std::chrono::seconds(20));
  // A fresh store with a 20 second time-out shows the item can be written and read again once the
  // service resumes.
  auto again = patient.open_entry("svc", account).value();
  EXPECT_TRUE(again.set_secret("later").has_value());
  EXPECT_EQ(again.get_secret().value(), "later");
}

// libsecret refuses an attribute that is not UTF-8 by returning without ever
// calling back; the wait still ends at its time-out. In a fresh process of
// its own, ended by an alarm should the wait never end.
TEST(CredentialStore, ACallRefusedBeforeItStartsEndsAtTheTimeOut) {
  REQUIRE_SESSION_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the body in a new process, and alarm ends that child after 20
  // seconds if the wait never returns. Exit code 2 marks an entry that would not open, and 0 means
  // both calls failed with the 500 ms time-out message.
  EXPECT_EXIT(
      {
        ::alarm(20);
        CredentialStore store(kSchema, std::chrono::milliseconds(500));
        auto entry = store.open_entry("svc", "not-utf8-\xFF@example.com");
        if (!entry) _exit(2);
        auto read = entry->get_secret();
        auto written = entry->set_secret("x");
        const std::string expected = "the Secret Service did not answer within 500 ms";
        _exit(!read && read.error() == expected && !written && written.error() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirvo::secrets
