// The text of a system error, as every error of this program that comes
// from the system is written.
#pragma once

#include <string>

namespace mirvo::files {

// The system's message for an errno value, a blank and "(os error {code})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace mirvo::files
