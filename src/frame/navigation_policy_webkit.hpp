// Keeps the web view on the page's origin: a navigation of the view or of a
// frame in it to any other address (a link, a form, an address assignment, a
// new window) is refused, so no other site is ever shown in the window.
#pragma once

#include <webkit2/webkit2.h>

namespace mirvo::frame {

void keep_on_page_origin(WebKitWebView* view);

}  // namespace mirvo::frame
