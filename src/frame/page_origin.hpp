// The page's origin, chosen once: the web view keeps local storage per
// origin, so changing it would lose every user's stored page data.
#pragma once

#include <string>
#include <string_view>

namespace mirvo::frame {

inline constexpr std::string_view PAGE_SCHEME = "mirvo";
inline constexpr std::string_view PAGE_ORIGIN = "mirvo://studio.localhost";

// "scheme://host[:port]" of an absolute address as the URL standard reads
// it (the port only when not the scheme's default); "" when it has none.
std::string origin_of(std::string_view uri);

// The page's address for a page of the embedded files, e.g. "index.html".
std::string page_url(std::string_view page);

// The page's address with the query that tells the page it was loaded again
// because the web view's process ended ("?reloaded=web-process-ended"); the
// page shows its notice and drops the query.
inline constexpr std::string_view RELOAD_MARK = "reloaded=web-process-ended";
std::string with_reload_mark(std::string_view page_address);

}  // namespace mirvo::frame
