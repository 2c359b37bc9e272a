#include "unit/keyring.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>

namespace mirvo::testing {

bool have_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

PausedSecretService::PausedSecretService() {
  // Only the throwaway keyring of the test session may be paused.
  if (std::getenv("MIRVO_TEST_SESSION") == nullptr || !have_session_bus()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  // The process that owns the Secret Service name on the session bus.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid > 0 && kill(static_cast<pid_t>(pid), SIGSTOP) == 0) pid_ = static_cast<int>(pid);
}

void PausedSecretService::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
  pid_ = 0;
}

}  // namespace mirvo::testing
