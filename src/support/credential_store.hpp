// Secrets in the desktop's Secret Service (libsecret): one item per
// (service, account) pair under one schema, the secret kept as text.
//
// The connection to the Secret Service is made once per store, on first use
// (guarded for concurrent first uses); every call to the service has a
// time-out, so a locked keyring waiting for a password prompt cannot block
// the caller forever.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace mirvo::secrets {

class CredentialEntry;

class CredentialStore {
public:
  // `schema_name` names the libsecret schema; its attributes are "service"
  // and "account".
  explicit CredentialStore(std::string schema_name,
                           std::chrono::milliseconds call_timeout = std::chrono::seconds(60));
  ~CredentialStore();

  // Connects to the Secret Service on first use; fails when it is not there.
  std::expected<CredentialEntry, std::string> open_entry(std::string service, std::string account) const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

class CredentialEntry {
public:
  // Stores the secret in the default collection, replacing the entry's
  // earlier secret.
  std::expected<void, std::string> set_secret(std::string_view secret) const;
  // Fails when the entry has no secret or it is not valid UTF-8 text.
  std::expected<std::string, std::string> get_secret() const;

private:
  friend class CredentialStore;
  CredentialEntry(std::shared_ptr<CredentialStore::State> state, std::string service, std::string account);
  std::shared_ptr<CredentialStore::State> state_;
  std::string service_;
  std::string account_;
};

}  // namespace mirvo::secrets
