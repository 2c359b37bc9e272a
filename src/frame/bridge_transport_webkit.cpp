#include "frame/bridge_transport_webkit.hpp"

#include <memory>

#include "frame/bridge_message.hpp"
#include "frame/bridge_script.hpp"
#include "frame/main_thread_glib.hpp"
#include "frame/page_origin.hpp"
#include "support/glib_handles.hpp"

namespace mirvo::frame {
namespace {

// The page's pending reply: WebKit's reply object and the script context of
// the page's message, in which the answer is made (a context of the
// transport's own, a second script engine beside WebKit's, made the UI
// process fail libjavascriptcore's heap checks within minutes of window
// tests). Answered and released on the main thread only, wherever the last
// owner lets go of it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }
};

struct OnMain {
  void operator()(PendingReply* pending) const {
    if (on_main_thread()) {
      delete pending;
    } else {
      run_on_main([pending] { delete pending; });
    }
  }
};

using PendingPtr = std::unique_ptr<PendingReply, OnMain>;

// On the main thread only.
void send(PendingPtr pending, const std::string& text) {
  auto value = glib::Object<JSCValue>(jsc_value_new_string(pending->context, text.c_str()));
  webkit_script_message_reply_return_value(pending->reply, value.get());
}

}  // namespace

BridgeTransport::BridgeTransport(WebKitUserContentManager* content, WebKitWebView* view, bridge::CallRouter& router,
                                 std::string window_label, const std::string& bridge_key)
    : view_(view),
      router_(router),
      window_label_(std::move(window_label)) {
  const std::string handler(BRIDGE_HANDLER_NAME);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);
  // Top frame of the page's own origin only: a frame inside the page, or a
  // document of any other origin, never gets the key.
  const std::string page_documents = std::string(PAGE_ORIGIN) + "/*";
  const char* const allow_list[] = {page_documents.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<BridgeTransport*>(self)->receive(message, reply);
  return TRUE;
}

void BridgeTransport::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  PendingPtr pending(new PendingReply{webkit_script_message_reply_ref(reply),
                                      static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))});
  BridgeMessage read;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    read = read_bridge_message(text);
    g_free(text);
  }
  bridge::CommandCall call;
  call.name = std::move(read.name);
  call.body = std::move(read.body);
  call.key = std::move(read.key);
  call.window = window_label_;
  const std::string& href = read.href;
  // Local only when both the sending document and the web view's page are
  // on the page's own origin.
  const char* view_uri = webkit_web_view_get_uri(view_);
  bool local = origin_of(href) == PAGE_ORIGIN && view_uri != nullptr && origin_of(view_uri) == PAGE_ORIGIN;
  call.origin = local ? bridge::CallOrigin::local : bridge::CallOrigin::remote;
  call.reply = [pending = std::move(pending)](bridge::CommandReply reply) mutable {
    std::string text = bridge::reply_text(reply);
    run_on_main([pending = std::move(pending), text = std::move(text)]() mutable { send(std::move(pending), text); });
  };
  router_.receive(std::move(call));
}

}  // namespace mirvo::frame
