#include "support/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <utility>

namespace mirvo::secrets {
namespace {

std::string take_error(GError* error, std::string_view fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return message;
}

struct HashTable {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  ~HashTable() { g_hash_table_unref(table); }
};

struct SecretValueRef {
  SecretValue* value = nullptr;
  ~SecretValueRef() {
    if (value != nullptr) secret_value_unref(value);
  }
};

// Runs one asynchronous libsecret call on a private main context of this
// thread and waits for it, cancelling it when `timeout` passes first.
// `start(cancellable, callback, user_data)` begins the call; `finish(result)`
// reads its outcome. The wait ends at the time-out also when no answer is
// coming at all: libsecret refuses some calls (attributes it will not take)
// by returning without ever calling back.
class TimedCall {
public:
  explicit TimedCall(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // None when the call did not answer in time.
  template <typename Start, typename Finish>
  auto run(Start start, Finish finish) -> std::optional<decltype(finish(static_cast<GAsyncResult*>(nullptr)))> {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
    g_source_set_callback(timer, &TimedCall::on_timeout, this, nullptr);
    g_source_attach(timer, context);

    // The answer's slot outlives this call when the answer comes late (or
    // never): the callback owns one reference.
    auto answer = std::make_shared<Answer>();
    cancellable_ = cancellable;
    start(cancellable, &TimedCall::on_done, new std::shared_ptr<Answer>(answer));
    while (answer->result == nullptr && !timed_out_) g_main_context_iteration(context, TRUE);
    // A cancelled call that did start answers at once; take that answer.
    while (answer->result == nullptr && g_main_context_pending(context)) g_main_context_iteration(context, FALSE);

    std::optional<decltype(finish(static_cast<GAsyncResult*>(nullptr)))> outcome;
    if (answer->result != nullptr) outcome.emplace(finish(answer->result));

    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    cancellable_ = nullptr;
    return outcome;
  }

  std::string timeout_text() const {
    return "the Secret Service did not answer within " + std::to_string(timeout_.count()) + " ms";
  }

  // Turns a failed call's error into its text, naming the time-out when the
  // call was cancelled by it.
  std::string error_text(GError* error, std::string_view fallback) const {
    if (timed_out_) {
      g_clear_error(&error);
      return timeout_text();
    }
    return take_error(error, fallback);
  }

private:
  struct Answer {
    GAsyncResult* result = nullptr;
    ~Answer() {
      if (result != nullptr) g_object_unref(result);
    }
  };

  static void on_done(GObject*, GAsyncResult* result, gpointer user) {
    auto* answer = static_cast<std::shared_ptr<Answer>*>(user);
    (*answer)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete answer;
  }
  static gboolean on_timeout(gpointer user) {
    auto* self = static_cast<TimedCall*>(user);
    self->timed_out_ = true;
    if (self->cancellable_ != nullptr) g_cancellable_cancel(self->cancellable_);
    return G_SOURCE_REMOVE;
  }

  std::chrono::milliseconds timeout_;
  GCancellable* cancellable_ = nullptr;
  bool timed_out_ = false;
};

}  // namespace

struct CredentialStore::State {
  std::string schema_name;
  std::chrono::milliseconds timeout;
  SecretSchema schema{};
  std::mutex setup;
  SecretService* service = nullptr;  // set once, under `setup`

  State(std::string name, std::chrono::milliseconds call_timeout)
      : schema_name(std::move(name)), timeout(call_timeout) {
    schema.name = schema_name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  ~State() {
    if (service != nullptr) g_object_unref(service);
  }

  // The Secret Service connection with an open transfer session; made on the
  // first call, retried on a later call when it failed.
  std::expected<SecretService*, std::string> connect() {
    std::lock_guard lock(setup);
    if (service != nullptr) return service;
    TimedCall call(timeout);
    GError* error = nullptr;
    auto connected = call.run(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
          secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, user);
        },
        [&](GAsyncResult* result) { return secret_service_get_finish(result, &error); });
    if (!connected) return std::unexpected(call.timeout_text());
    if (*connected == nullptr) return std::unexpected(call.error_text(error, "the Secret Service is not available"));
    service = *connected;
    return service;
  }
};

CredentialStore::CredentialStore(std::string schema_name, std::chrono::milliseconds call_timeout)
    : state_(std::make_shared<State>(std::move(schema_name), call_timeout)) {}
CredentialStore::~CredentialStore() = default;

std::expected<CredentialEntry, std::string> CredentialStore::open_entry(std::string service,
                                                                        std::string account) const {
  auto connected = state_->connect();
  if (!connected) return std::unexpected(std::move(connected.error()));
  return CredentialEntry(state_, std::move(service), std::move(account));
}

CredentialEntry::CredentialEntry(std::shared_ptr<CredentialStore::State> state, std::string service,
                                 std::string account)
    : state_(std::move(state)), service_(std::move(service)), account_(std::move(account)) {}

std::expected<void, std::string> CredentialEntry::set_secret(std::string_view secret) const {
  auto service = state_->connect();
  if (!service) return std::unexpected(std::move(service.error()));
  HashTable attributes;
  g_hash_table_insert(attributes.table, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes.table, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
  std::string label = service_ + " (" + account_ + ")";
  SecretValueRef value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain")};

  TimedCall call(state_->timeout);
  GError* error = nullptr;
  auto stored = call.run(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
        secret_service_store(*service, &state_->schema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                             value.value, cancellable, done, user);
      },
      [&](GAsyncResult* result) { return secret_service_store_finish(*service, result, &error) != FALSE; });
  if (!stored) return std::unexpected(call.timeout_text());
  if (!*stored) return std::unexpected(call.error_text(error, "the secret could not be stored"));
  return {};
}

std::expected<std::string, std::string> CredentialEntry::get_secret() const {
  auto service = state_->connect();
  if (!service) return std::unexpected(std::move(service.error()));
  HashTable attributes;
  g_hash_table_insert(attributes.table, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes.table, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));

  TimedCall call(state_->timeout);
  GError* error = nullptr;
  auto found = call.run(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
        secret_service_lookup(*service, &state_->schema, attributes.table, cancellable, done, user);
      },
      [&](GAsyncResult* result) { return secret_service_lookup_finish(*service, result, &error); });
  if (!found) return std::unexpected(call.timeout_text());
  SecretValueRef value{*found};
  if (error != nullptr) return std::unexpected(call.error_text(error, "lookup failed"));
  if (value.value == nullptr) return std::unexpected(std::string("no matching entry found in secure storage"));
  const gchar* text = secret_value_get_text(value.value);
  if (text == nullptr) return std::unexpected(std::string("the stored secret is not valid UTF-8 text"));
  return std::string(text);
}

}  // namespace mirvo::secrets
