// What the command tasks share for the whole run: the run time and the Google
// services. The shipped program uses the defaults; test harnesses may replace
// the Google base addresses and the URL opener.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "bridge/command_context.hpp"
#include "gallery/prepare_gallery_cache.hpp"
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
  // The gallery preparation waits this long between retries and counts a
  // peer down after thirty such waits (tests of failing peers).
  std::optional<std::chrono::milliseconds> gallery_retry_wait;
};

// The gallery preparation's limits: the shipped ones, or a test's waits.
gallery::GalleryCacheLimits make_gallery_limits(const ServiceOverrides& overrides = {});

// The one place the Google services are put together: addresses, URL
// opener (the desktop's browser unless a harness names a program) and a
// credential store of their own.
google::GoogleServices make_google_services(const ServiceOverrides& overrides = {});

class CommandEnvironment {
public:
  explicit CommandEnvironment(const ServiceOverrides& overrides = {})
      : google_(make_google_services(overrides)), gallery_limits_(make_gallery_limits(overrides)) {}
  // For a window whose main thread dispatches the calls: work it posts never
  // runs on it.
  CommandEnvironment(const ServiceOverrides& overrides, runtime::MainThread main)
      : runtime_(std::move(main)), google_(make_google_services(overrides)),
        gallery_limits_(make_gallery_limits(overrides)) {}
  CommandEnvironment(const CommandEnvironment&) = delete;
  CommandEnvironment& operator=(const CommandEnvironment&) = delete;

  CommandContext context() { return CommandContext{runtime_, google_, gallery_limits_}; }

private:
  runtime::Runtime runtime_;
  google::GoogleServices google_;
  gallery::GalleryCacheLimits gallery_limits_;
};

}  // namespace mirvo::bridge
