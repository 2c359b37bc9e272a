// A temporary folder tree for the file helpers' tests, removed when it goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mirvo::files::fixtures {

// Its folder is made by mkdtemp under /tmp and removed with everything beneath it when the Tree is
// destroyed.
struct Tree {
  Tree() {
    std::string pattern = "/tmp/mirvo-files-XXXXXX";
    // mkdtemp fills in the X's in place, which is why the pattern is a writable string.
    root = ::mkdtemp(pattern.data());
  }
  ~Tree() { std::filesystem::remove_all(root); }
  void file(const std::string& relative, const std::string& bytes = "") {
    // Makes the missing parent folders first, so nested names such as "a/b/f.txt" work.
    std::filesystem::create_directories(std::filesystem::path(root + "/" + relative).parent_path());
    std::ofstream(root + "/" + relative) << bytes;
  }
  std::string root;
};

inline std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads in binary mode to the end of the file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mirvo::files::fixtures
