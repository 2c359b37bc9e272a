// The test session's keyring (scripts/with-test-session runs a throwaway
// one on a D-Bus session bus of its own), as the credential-store tests use it.
#pragma once

namespace mirvo::testing {

// Whether a D-Bus session bus is there (credential-store tests need one).
bool have_session_bus();

// Stops the test session's keyring daemon for the object's lifetime (or until
// `resume`), so that calls to the Secret Service go unanswered. `paused()` is
// false when that is not possible (no session of scripts/with-test-session).
class PausedSecretService {
public:
  PausedSecretService();
  ~PausedSecretService() { resume(); }
  PausedSecretService(const PausedSecretService&) = delete;
  PausedSecretService& operator=(const PausedSecretService&) = delete;
  bool paused() const { return pid_ > 0; }
  void resume();

private:
  int pid_ = 0;
};

}  // namespace mirvo::testing
