/*
 * Runs the application on GTK. It checks that a window is configured, hands over to an earlier
 * start that owns the web data, and opens the display. It then builds the web context, the page
 * scheme, the first configured window, the call router and the bridge transport in that order, and
 * enters gtk_main. Facility calls reach call_facility through the router, which splits the name
 * and passes the operation to the facility of that name.
 */
#include "frame/application.hpp"

#include <gtk/gtk.h>

#include "bridge/call_router.hpp"
#include "frame/bridge_transport_webkit.hpp"
#include "frame/frame_window_gtk.hpp"
#include "frame/navigation_policy_webkit.hpp"
#include "frame/page_origin.hpp"
#include "frame/page_scheme_webkit.hpp"
#include "frame/single_instance_glib.hpp"
#include "frame/web_context_webkit.hpp"
#include "support/glib_handles.hpp"

namespace mirvo::frame {
namespace {

// "plugin:{facility}|{operation}" to the registered facility.
bool call_facility(const std::vector<Facility>& facilities, bridge::CommandCall& call, FrameWindow& window) {
  std::string_view name = call.name;
  name.remove_prefix(std::string_view("plugin:").size());
  auto bar = name.find('|');
  // For example "plugin:dialog|open" gives facility "dialog" and operation "open". A name without
  // a bar, or with an unknown facility, is left unhandled.
  if (bar == std::string_view::npos) return false;
  for (const auto& facility : facilities) {
    if (facility.name == name.substr(0, bar)) return facility.call(name.substr(bar + 1), call, window);
  }
  return false;
}

}  // namespace

std::expected<void, std::string> run_application(AppBuilder builder, AppContext context, FrameExtras extras) {
  if (context.config.windows.empty()) return std::unexpected(std::string("no window is configured"));
  paint_web_content_on_cpu();
  // One window owns the stored session: a later start hands over to it and
  // ends before it touches the web data.
  auto instance = SingleInstance::claim(context.config.identifier, web_data_directory(context.config.identifier));
  if (!instance) return std::unexpected(std::move(instance.error()));
  // The earlier start was asked to bring its window forward, so this one ends without an error.
  if (instance->handed_over()) return {};
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  const WindowSettings& settings = context.config.windows.front();

  // Everything below lives until the process ends (the loop never returns).
  auto web_context = create_web_context(context.config.identifier);
  if (!web_context) return std::unexpected(std::move(web_context.error()));
  // The scheme serves the embedded files under the configured content security policy.
  register_page_scheme(web_context->get(), context.assets, context.config.content_security_policy);
  glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  FrameWindow window(settings, context.default_window_icon, web_context->get(), content.get());
  keep_on_page_origin(window.web_view());

  // The router and the transport hold references to the builder, the context and the window. These
  // stay valid only because this function never leaves gtk_main.
  bridge::CallRouter router(
      builder.bridge_key(), context.permissions,
      [&](bridge::CommandCall& call) { return call_facility(builder.facilities(), call, window); },
      builder.command_handler());
  BridgeTransport transport(content.get(), window.web_view(), router, window.label(), builder.bridge_key());

  // The window a later start brings forward is this one.
  instance->on_later_start([&window] { window.present(); });
  window.show(page_url(settings.page));
  if (extras.on_started) extras.on_started(window);
  gtk_main();
  return {};
}

}  // namespace mirvo::frame
