/*
 * Serves the page's custom URI scheme in WebKit by handing each request to serve_page_request.
 * register_page_scheme marks the scheme secure and CORS-enabled, then registers serve with a
 * heap-allocated PageSource that WebKit frees through the destroy callback. For each request,
 * serve rejects any address whose origin is not PAGE_ORIGIN with a not-found error. Otherwise it
 * wraps the built body in a memory stream and finishes with status 200, the content type and the
 * page's extra headers.
 */
#include "frame/page_scheme_webkit.hpp"

#include "frame/page_origin.hpp"
#include "frame/page_serving.hpp"
#include "support/glib_handles.hpp"

namespace mirvo::frame {
namespace {

struct PageSource {
  // A reference, not a copy, so the caller's assets must stay alive as long as the web context
  // does.
  const FrontendAssets& assets;
  std::string policy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<PageSource*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != PAGE_ORIGIN) {
    glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  PageResponse page = serve_page_request(source.assets, source.policy, uri);
  // g_bytes_new copies the body, so the stream stays valid after `page` is destroyed when serve
  // returns.
  glib::Bytes bytes(g_bytes_new(page.body.data(), page.body.size()));
  glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  // The page reads the type from the headers too, so it goes into both.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const FrontendAssets& assets, std::string policy) {
  const std::string scheme(PAGE_SCHEME);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The PageSource is owned by the registration and deleted only by this destroy callback.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new PageSource{assets, std::move(policy)},
      [](gpointer data) { delete static_cast<PageSource*>(data); });
}

}  // namespace mirvo::frame
