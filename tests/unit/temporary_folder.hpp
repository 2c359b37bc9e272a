// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvo::testing {

class TemporaryFolder {
public:
  // The folder is named `{prefix}-XXXXXX`, the Xs made unique by mkdtemp.
  explicit TemporaryFolder(std::string_view prefix = "mirvo-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  // rm copes with trees deeper than the longest path the system takes.
  ~TemporaryFolder() { [[maybe_unused]] int status = std::system(("rm -rf '" + path_ + "'").c_str()); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
  std::string path_;
};

}  // namespace mirvo::testing
