// What the command table hands to every command besides its arguments: the
// run time (for blocking work) and the Google services (addresses, URL
// launcher, credential store). The shipped program builds one with Google's
// real hosts; the test harness mirvo-call may point it elsewhere.
#pragma once

#include "gallery/prepare_gallery_cache.hpp"
#include "google/google_services.hpp"
#include "runtime/runtime.hpp"

namespace mirvo::bridge {

struct CommandContext {
  runtime::Runtime& runtime;
  const google::GoogleServices& google;
  const gallery::GalleryCacheLimits& gallery_limits;
};

}  // namespace mirvo::bridge
