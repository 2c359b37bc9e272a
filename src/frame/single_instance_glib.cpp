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

namespace {

// How long the owner may take to answer; a busy window still counts.
constexpr int OWNER_ANSWER_MS = 10000;
// A name whose owner has just ended (or is still ending: a killed process
// with many threads takes a while on a loaded machine) may still be held for
// a moment; it is claimed again until this long has passed.
constexpr gint64 CLAIM_PATIENCE_US = 5 * G_USEC_PER_SEC;

enum class Asked { answered, gone };

// Asks the owner of the name to bring its window forward. Gone when it ended
// before it answered (the bus says so at once).
Asked ask_owner(GApplication* application) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* path = g_application_get_dbus_object_path(application);
  if (bus == nullptr || path == nullptr) return Asked::gone;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, g_application_get_application_id(application), path, "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, OWNER_ANSWER_MS, nullptr, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return Asked::answered;
  }
  // An owner too busy to answer in time still owns the data.
  const bool busy = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  return busy ? Asked::answered : Asked::gone;
}

}  // namespace

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::string& identifier,
                                                                 const std::string& data_folder) {
  const std::string name = name_of(identifier, data_folder);
  const gint64 give_up = g_get_monotonic_time() + CLAIM_PATIENCE_US;
  for (;;) {
    auto application =
        glib::Object<GApplication>(g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    // Without a session bus GLib registers nothing and answers "not remote".
    if (!g_application_register(application.get(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("cannot claim the studio's name " + name + " on the session bus: " + text);
    }
    if (!g_application_get_is_remote(application.get())) return SingleInstance(std::move(application), false);
    if (ask_owner(application.get()) == Asked::answered || g_get_monotonic_time() >= give_up) {
      return SingleInstance(std::move(application), true);
    }
    g_usleep(50 * 1000);
  }
}

void SingleInstance::on_later_start(std::function<void()> bring_forward) {
  bring_forward_ = std::make_unique<std::function<void()>>(std::move(bring_forward));
  g_signal_connect(application_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer call) { (*static_cast<std::function<void()>*>(call))(); }),
                   bring_forward_.get());
}

}  // namespace mirvo::frame
