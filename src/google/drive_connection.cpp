#include "google/drive_connection.hpp"

#include <algorithm>
#include <exception>

#include "google/oauth_callback.hpp"
#include "google/oauth_client.hpp"
#include "google/token_endpoint.hpp"
#include "google/token_records.hpp"
#include "support/form_urlencoded.hpp"
#include "support/http_client.hpp"
#include "support/tcp_socket.hpp"
#include "support/text.hpp"

namespace mirvo::google {
namespace {

// The redirect wait on the blocking pool; a task that ended abnormally
// answers the run time's description of it.
std::expected<std::string, std::string> await_callback(runtime::Runtime& runtime, net::TcpListener listener,
                                                       std::string state, std::chrono::milliseconds timeout) {
  // The listener and state are moved into the task, so the blocking wait owns the socket for as
  // long as it runs.
  auto wait = runtime.spawn_blocking(
      [listener = std::move(listener), state = std::move(state), timeout]() mutable {
        return wait_for_oauth_callback(std::move(listener), std::move(state), timeout);
      });
  // Catching around get() turns any exception from the wait into an error value, so the connect
  // flow returns an error instead of throwing.
  try {
    return wait.get();
  } catch (const std::exception& e) {
    return std::unexpected("the OAuth redirect wait failed: " + std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the OAuth redirect wait failed"));
  }
}

// Only whole whitespace-separated tokens match, so a scope that is merely a prefix or part of a
// longer granted scope does not count.
bool grants_scope(std::string_view granted, std::string_view scope) {
  auto pieces = text::split_whitespace(granted);
  return std::ranges::find(pieces, scope) != pieces.end();
}

}  // namespace

// displayName is written as null when the account reported no name.
json::Json write_drive_connection(const GoogleDriveConnection& connection) {
  json::Json out = json::Json::object();
  out["email"] = connection.email;
  out["displayName"] = connection.display_name ? json::Json(*connection.display_name) : json::Json(nullptr);
  out["scopes"] = json::Json::array();
  for (const auto& scope : connection.scopes) out["scopes"].push_back(scope);
  return out;
}

std::expected<GoogleDriveConnection, std::string> connect_google_drive(std::string client_id,
                                                                      std::string client_secret,
                                                                      const GoogleServices& services,
                                                                      runtime::Runtime& runtime) {
  // Delegates with the standard redirect deadline; only the timeout differs between the two entry
  // points.
  return connect_google_drive_with_deadline(std::move(client_id), std::move(client_secret), services, runtime,
                                            OAUTH_CALLBACK_TIMEOUT);
}

std::expected<GoogleDriveConnection, std::string> connect_google_drive_with_deadline(
    std::string client_id, std::string client_secret, const GoogleServices& services, runtime::Runtime& runtime,
    std::chrono::milliseconds callback_timeout) {
  auto config = google_oauth_config(client_id, client_secret);
  if (!config) return std::unexpected(std::move(config.error()));

  // Port 0 lets the system pick a free port. It is read back so the redirect URI sent in the
  // sign-in address names the port this listener actually holds.
  auto listener = net::TcpListener::bind("127.0.0.1", 0);
  if (!listener) return std::unexpected("Yerel OAuth bağlantısı başlatılamadı: " + listener.error());
  auto port = listener->local_port();
  if (!port) return std::unexpected("Yerel OAuth adresi okunamadı: " + port.error());
  const std::string redirect_uri = oauth_redirect_uri(*port);

  auto pkce = make_pkce_material();
  if (!pkce) return std::unexpected(std::move(pkce.error()));
  {
    std::string address =
        google_authorization_url(services.endpoints, config->client_id, redirect_uri, pkce->code_challenge, pkce->state);
    // A browser that cannot be opened fails the flow before any wait starts on the listener.
    if (auto opened = open_google_sign_in(services, address); !opened) return std::unexpected(std::move(opened.error()));
  }

  // The listener moves into the wait here, and the same state that went into the sign-in address
  // is handed along for the redirect to be checked against.
  auto code = await_callback(runtime, std::move(*listener), pkce->state, callback_timeout);
  if (!code) return std::unexpected(std::move(code.error()));

  // One client serves both the token exchange and the user-info request, created with the
  // services' request timeout.
  auto client = http::Client::create({.total_timeout = services.request_timeout});
  if (!client) return std::unexpected("Google erişim anahtarı alınamadı: " + client.error());
  // redirect_uri must be the same one that was sent in the authorization address, and
  // code_verifier is the secret whose challenge went out there.
  auto token = request_google_token(*client, services,
                                    form::serialize({
                                        {"client_id", config->client_id},
                                        {"client_secret", config->client_secret},
                                        {"code", *code},
                                        {"code_verifier", pkce->code_verifier},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", redirect_uri},
                                    }),
                                    {.unsent = "Google erişim anahtarı alınamadı: ",
                                     .refused = "Google erişim anahtarı alınamadı.",
                                     .unreadable = "token_exchange_failed"});
  if (!token) return std::unexpected(std::move(token.error()));
  // The consent page lets the photographer untick Drive; Google then grants
  // the sign-in scopes only, and Drive would refuse every request of such a
  // connection. A reply without `scope` names no grant and is taken as it is.
  if (token->scope && !grants_scope(*token->scope, GOOGLE_DRIVE_READONLY_SCOPE)) {
    return std::unexpected("Google Drive izni verilmedi: " + std::string(GOOGLE_DRIVE_READONLY_SCOPE));
  }

  http::Request userinfo_request;
  userinfo_request.url = google_url(services.endpoints.userinfo, GOOGLE_USERINFO_PATH);
  userinfo_request.headers.push_back({"Authorization", "Bearer " + token->access_token});
  // The body of an error reply is not read, so a failed lookup reports only its status.
  userinfo_request.skip_error_body = true;
  auto userinfo_response = client->exchange(userinfo_request);
  if (!userinfo_response) return std::unexpected("Google hesap bilgisi alınamadı: " + userinfo_response.error().text);
  // Only 4xx and 5xx statuses count as failure; any other status goes on to the body checks.
  if (userinfo_response->status >= 400 && userinfo_response->status <= 599) {
    return std::unexpected("Google hesap bilgisi alınamadı: " +
                           http::status_error(userinfo_response->status, userinfo_response->url));
  }
  if (userinfo_response->body_error) {
    return std::unexpected("Google hesap bilgisi okunamadı: " + *userinfo_response->body_error);
  }
  auto user = read_user_info(userinfo_response->body);
  if (!user) return std::unexpected("Google hesap bilgisi okunamadı: " + user.error());

  // Without a refresh token nothing could be stored for later use, so the connection fails even
  // though sign-in succeeded.
  if (!token->refresh_token) {
    return std::unexpected(std::string(
        "Google yenileme anahtarı vermedi. Mirvo erişimini Google hesabınızdan kaldırıp yeniden deneyin."));
  }

  if (!services.credentials) return std::unexpected(std::string("macOS Anahtar Zinciri açılamadı: no credential store"));
  // The entry is keyed by the service name and the email Google reported, not by anything the
  // caller typed.
  auto entry = services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), user->email);
  if (!entry) return std::unexpected("macOS Anahtar Zinciri açılamadı: " + entry.error());
  if (auto saved = entry->set_secret(*token->refresh_token); !saved) {
    return std::unexpected("Google bağlantısı Anahtar Zinciri'ne kaydedilemedi: " + saved.error());
  }

  GoogleDriveConnection connection;
  connection.email = std::move(user->email);
  connection.display_name = std::move(user->name);
  // scopes stays empty when the token reply carried no scope field.
  if (token->scope) {
    for (auto piece : text::split_whitespace(*token->scope)) connection.scopes.emplace_back(piece);
  }
  return connection;
}

}  // namespace mirvo::google
