// mirvo-call: runs one command call through the very road of the window's
// bridge (key check, permissions, command table, argument decoding, run time)
// as a call from the embedded page, without a display.
//
//   echo '{"selectedBaseFilenames":["a"],"sourceDirectory":"/x"}' | mirvo-call scan_raws
//
// Standard input holds one JSON text, the call's arguments (empty input is
// {}); input that strict JSON refuses is answered as the window answers such
// arguments. Standard output gets exactly one line: {"ok":RESULT} or
// {"error":"TEXT"}, as the page would receive them; the exit status is 0.
// Usage errors go to standard error with status 2.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#include "app/page_permissions.hpp"
#include "bridge/call_router.hpp"
#include "bridge/command_environment.hpp"
#include "bridge/dispatch.hpp"
#include "common/service_options.hpp"
#include "support/crypto.hpp"
#include "support/z85.hpp"

namespace {

int usage(const std::string& problem) {
  std::fprintf(stderr, "mirvo-call: %s\nusage: mirvo-call [options] NAME < ARGS.json\n%s", problem.c_str(),
               mirvo::tools::SERVICE_OPTIONS_USAGE);
  return 2;
}

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirvo;
  bridge::ServiceOverrides overrides;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    auto option = tools::read_service_option(i, argc, argv, overrides);
    if (!option) return usage(option.error());
    if (*option) continue;
    if (std::string_view(argv[i]).starts_with("--")) return usage(std::string("unknown option ") + argv[i]);
    if (!name.empty()) return usage("only one command name may be given");
    name = argv[i];
  }
  if (name.empty()) return usage("no command name given");

  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  bridge::CallBody arguments = json::Json::object();
  if (!only_white_space(input)) {
    auto parsed = json::parse_strict(input);
    if (parsed) {
      arguments = std::move(*parsed);
    } else {
      arguments = bridge::UnreadableArgs{std::move(parsed.error())};
    }
  }

  auto key_bytes = crypto::random_bytes(16);
  if (!key_bytes) return usage("no random bytes: " + key_bytes.error());
  std::string key = z85::encode(*key_bytes).value();

  bridge::CommandEnvironment environment(overrides);
  auto context = environment.context();
  bridge::CallRouter router(key, app::page_permissions(), nullptr,
                            [context](bridge::CommandCall& call) { return bridge::dispatch_command(call, context); });

  std::promise<bridge::CommandReply> settled;
  auto reply = settled.get_future();
  router.receive(bridge::CommandCall{
      .name = name,
      .body = std::move(arguments),
      .key = key,
      .window = "main",
      .origin = bridge::CallOrigin::local,
      .reply = [&settled](bridge::CommandReply r) { settled.set_value(std::move(r)); },
  });
  std::string line = bridge::reply_text(reply.get()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Worker threads may still be unwinding their task; do not wait for them.
  _exit(0);
}
