// What the command tasks share for the whole run: the run time and the Google
// services. The shipped program uses the defaults; test harnesses may replace
// the Google base addresses and the URL opener.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "bridge/command_context.hpp"
#include "google/google_services.hpp"
#include "runtime/runtime.hpp"

namespace mirvo::bridge {

struct ServiceOverrides {
  std::optional<std::string> google_accounts;
  std::optional<std::string> google_oauth;
  std::optional<std::string> google_userinfo;
  std::optional<std::string> google_drive;
  // Opens addresses by starting this program with the address as its one
  // argument instead of the desktop's handler.
  std::optional<std::string> open_url_with;
};

// The one place the Google services are put together.
google::GoogleServices make_google_services(const ServiceOverrides& overrides = {});

class CommandEnvironment {
public:
  explicit CommandEnvironment(const ServiceOverrides& overrides = {}) : google_(make_google_services(overrides)) {}
  // For a window whose main thread dispatches the calls: work it posts never
  // runs on it.
  CommandEnvironment(const ServiceOverrides& overrides, runtime::MainThread main)
      : runtime_(std::move(main)), google_(make_google_services(overrides)) {}
  CommandEnvironment(const CommandEnvironment&) = delete;
  CommandEnvironment& operator=(const CommandEnvironment&) = delete;

  CommandContext context() { return CommandContext{runtime_, google_}; }

private:
  runtime::Runtime runtime_;
  google::GoogleServices google_;
};

}  // namespace mirvo::bridge
