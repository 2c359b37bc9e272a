#include "frame/single_instance_glib.hpp"

#include <string_view>

#include "support/crypto.hpp"

namespace mirvo::frame {

std::string SingleInstance::name_of(const std::string& identifier, const std::string& data_folder) {
  // A bus name's elements may not start with a digit: the digest gets a
  // letter in front. 64 bits of it tell the folders of one user apart.
  const std::string digest = crypto::hex_lower(crypto::sha256(std::string_view(data_folder)));
  return identifier + ".data_" + digest.substr(0, 16);
}

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::string& identifier,
                                                                 const std::string& data_folder) {
  const std::string name = name_of(identifier, data_folder);
  auto application = GObjectPtr<GApplication>::adopt(g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  // Without a session bus GLib registers nothing and answers "not remote".
  if (!g_application_register(application.get(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot claim the studio's name " + name + " on the session bus: " + text);
  }
  if (!g_application_get_is_remote(application.get())) return SingleInstance(std::move(application), false);
  g_application_activate(application.get());
  // The request is queued on the bus connection: send it before this
  // process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application.get())) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return SingleInstance(std::move(application), true);
}

void SingleInstance::on_later_start(std::function<void()> bring_forward) {
  bring_forward_ = std::make_unique<std::function<void()>>(std::move(bring_forward));
  g_signal_connect(application_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer call) { (*static_cast<std::function<void()>*>(call))(); }),
                   bring_forward_.get());
}

}  // namespace mirvo::frame
