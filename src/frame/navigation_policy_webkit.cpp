/*
 * Installs a decide-policy handler on the web view. The handler ignores every new-window request
 * and every navigation to an address outside the page's origin. Response decisions and other kinds
 * fall through to WebKit's default handling.
 */
#include "frame/navigation_policy_webkit.hpp"

#include "frame/page_origin.hpp"

namespace mirvo::frame {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A navigation with no address is refused. Since origin_of gives "" for an address it cannot
  // parse, such an address never matches and is refused too.
  if (uri != nullptr && origin_of(uri) == PAGE_ORIGIN) return FALSE;  // WebKit's own handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void keep_on_page_origin(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace mirvo::frame
