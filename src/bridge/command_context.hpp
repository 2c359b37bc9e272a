// What the command table hands to every command besides its arguments: the
// run time (for blocking work), the Google services (addresses, URL
// launcher, credential store) and the gallery preparation's limits. The
// shipped program builds one with Google's real hosts; the test harness
// mirvo-call may point it elsewhere. Only the commands that use them see
// the services' and limits' own headers.
#pragma once

#include "runtime/runtime.hpp"

namespace mirvo::google {
struct GoogleServices;
}
namespace mirvo::gallery {
struct GalleryCacheLimits;
}

namespace mirvo::bridge {

struct CommandContext {
  runtime::Runtime& runtime;
  const google::GoogleServices& google;
  const gallery::GalleryCacheLimits& gallery_limits;
};

}  // namespace mirvo::bridge
