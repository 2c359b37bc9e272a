// The bridge's transport in the web view: the injected bridge script and a
// reply-capable script message handler that turns each message into a
// CommandCall for the router, and sends the reply back to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "bridge/call_router.hpp"

namespace mirvo::frame {

class BridgeTransport {
public:
  // Both `router` and `view` must outlive the transport; the window's label
  // is given to every call.
  BridgeTransport(WebKitUserContentManager* content, WebKitWebView* view, bridge::CallRouter& router,
                  std::string window_label, const std::string& bridge_key);
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  bridge::CallRouter& router_;
  std::string window_label_;
};

}  // namespace mirvo::frame
