/*
 * Checks that open_uri hands an address to the desktop's default handler for its scheme, and that
 * a scheme with no handler yields an error text. The test writes a shell script, a desktop entry
 * that runs it for http and https, and a mimeapps.list that makes that entry the default. It
 * places all of them in the folders named by the session's environment variables. Then it waits
 * for the script to write out the address it was given.
 */
#include "support/uri_launcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace mirvo::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Registers a stand-in browser as the default handler of http and https in
// the test session's own XDG folders; it writes the address it was given.
TEST(UriLauncher, HandsTheAddressToTheDefaultBrowser) {
  const char* session = std::getenv("MIRVO_TEST_SESSION");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // All three folders must be known before anything is written; if any variable is missing, the
  // test skips.
  if (session == nullptr || data_home == nullptr || config_home == nullptr) {
    GTEST_SKIP() << "needs the private XDG folders of scripts/with-test-session";
  }
  const fs::path out = fs::path(session) / "opened-url.txt";
  const fs::path script = fs::path(session) / "stand-in-browser.sh";
  {
    std::ofstream s(script);
    // The script writes a .part file and then renames it, so the poll below finds the output file
    // only when it is complete.
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part' && mv '" << out.string() << ".part' '"
      << out.string() << "'\n";
  }
  // owner_all gives the owner read, write and execute, which the entry's Exec line needs to run
  // the script.
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(fs::path(data_home) / "applications");
  {
    std::ofstream d(fs::path(data_home) / "applications" / "mirvo-stand-in-browser.desktop");
    d << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  }
  {
    std::ofstream m(fs::path(config_home) / "mimeapps.list");
    m << "[Default Applications]\nx-scheme-handler/http=mirvo-stand-in-browser.desktop\n"
         "x-scheme-handler/https=mirvo-stand-in-browser.desktop\n";
  }

  const std::string address =
      "https://accounts.example/o/oauth2/v2/auth?client_id=a&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F&scope=a+b";
  auto opened = open_uri(address);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Polls up to 100 times at 50 ms, about five seconds, because the handler runs in another
  // process and may finish after open_uri returns.
  for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(out), address);

  // The test requires only a non-empty error; its wording is not fixed.
  auto unknown = open_uri("mirvo-no-handler:anything");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(unknown.error().empty());
}

}  // namespace
}  // namespace mirvo::desktop
