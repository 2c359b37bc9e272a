/*
 * Builds a null-terminated argv pointing into the caller's strings, with `program` also as
 * argv[0], and starts it through GLib's asynchronous spawn with PATH search.
 */
#include "support/spawn.hpp"

#include "support/glib_handles.hpp"

namespace mirvo::process {

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  glib::Error error;
  // Without DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind.
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out())) {
    return {};
  }
  return std::unexpected(error.message(""));
}

}  // namespace mirvo::process
