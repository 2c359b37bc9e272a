#include "support/os_error.hpp"

#include <cstring>

namespace mirvo::files {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, possibly not in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace mirvo::files
