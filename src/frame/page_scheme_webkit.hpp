// Serves the embedded page on the page's own scheme, registered as secure
// (crypto.subtle, local storage) and CORS-enabled.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "frame/frontend_assets.hpp"

namespace mirvo::frame {

// `assets` must outlive the web context.
void register_page_scheme(WebKitWebContext* context, const FrontendAssets& assets, std::string policy);

}  // namespace mirvo::frame
