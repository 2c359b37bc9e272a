#include "support/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <utility>

#include "support/glib_handles.hpp"

namespace mirvo::secrets {
namespace {

using SecretValueRef = glib::Owned<SecretValue, secret_value_unref>;

// The two attributes of an entry; the table borrows the texts.
glib::HashTable entry_attributes(const std::string& service, const std::string& account) {
  glib::HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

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
    glib::ThreadDefaultContext context;
    glib::Object<GCancellable> cancellable(g_cancellable_new());
    glib::AttachedSource timer(g_timeout_source_new(static_cast<guint>(timeout_.count())));
    g_source_set_callback(timer.get(), &TimedCall::on_timeout, this, nullptr);
    g_source_attach(timer.get(), context.get());

    // The answer's slot outlives this call when the answer comes late (or
    // never): the callback owns one reference.
    auto answer = std::make_shared<Answer>();
    cancellable_ = cancellable.get();
    start(cancellable.get(), &TimedCall::on_done, new std::shared_ptr<Answer>(answer));
    while (!answer->result && !timed_out_) g_main_context_iteration(context.get(), TRUE);
    // A cancelled call that did start answers at once; take that answer.
    while (!answer->result && g_main_context_pending(context.get())) g_main_context_iteration(context.get(), FALSE);

    std::optional<decltype(finish(static_cast<GAsyncResult*>(nullptr)))> outcome;
    if (answer->result) outcome.emplace(finish(answer->result.get()));
    cancellable_ = nullptr;
    return outcome;
  }

  std::string timeout_text() const {
    return "the Secret Service did not answer within " + std::to_string(timeout_.count()) + " ms";
  }

  // Turns a failed call's error into its text, naming the time-out when the
  // call was cancelled by it.
  std::string error_text(const glib::Error& error, std::string_view fallback) const {
    return timed_out_ ? timeout_text() : error.message(fallback);
  }

private:
  struct Answer {
    glib::Object<GAsyncResult> result;
  };

  static void on_done(GObject*, GAsyncResult* result, gpointer user) {
    std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(user));
    (*answer)->result = glib::share(result);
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
  glib::Object<SecretService> service;  // set once, under `setup`

  State(std::string name, std::chrono::milliseconds call_timeout)
      : schema_name(std::move(name)), timeout(call_timeout) {
    schema.name = schema_name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  // The Secret Service connection with an open transfer session; made on the
  // first call, retried on a later call when it failed.
  std::expected<SecretService*, std::string> connect() {
    std::lock_guard lock(setup);
    if (service) return service.get();
    TimedCall call(timeout);
    glib::Error error;
    auto connected = call.run(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
          secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, user);
        },
        [&](GAsyncResult* result) { return glib::Object<SecretService>(secret_service_get_finish(result, error.out())); });
    if (!connected) return std::unexpected(call.timeout_text());
    if (!*connected) return std::unexpected(call.error_text(error, "the Secret Service is not available"));
    service = std::move(*connected);
    return service.get();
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
  glib::HashTable attributes = entry_attributes(service_, account_);
  std::string label = service_ + " (" + account_ + ")";
  SecretValueRef value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

  TimedCall call(state_->timeout);
  glib::Error error;
  auto stored = call.run(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
        secret_service_store(*service, &state_->schema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                             value.get(), cancellable, done, user);
      },
      [&](GAsyncResult* result) { return secret_service_store_finish(*service, result, error.out()) != FALSE; });
  if (!stored) return std::unexpected(call.timeout_text());
  if (!*stored) return std::unexpected(call.error_text(error, "the secret could not be stored"));
  return {};
}

std::expected<std::string, std::string> CredentialEntry::get_secret() const {
  auto service = state_->connect();
  if (!service) return std::unexpected(std::move(service.error()));
  glib::HashTable attributes = entry_attributes(service_, account_);

  TimedCall call(state_->timeout);
  glib::Error error;
  auto found = call.run(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
        secret_service_lookup(*service, &state_->schema, attributes.get(), cancellable, done, user);
      },
      [&](GAsyncResult* result) { return SecretValueRef(secret_service_lookup_finish(*service, result, error.out())); });
  if (!found) return std::unexpected(call.timeout_text());
  SecretValueRef value = std::move(*found);
  if (error) return std::unexpected(call.error_text(error, "lookup failed"));
  if (!value) return std::unexpected(std::string("no matching entry found in secure storage"));
  const gchar* text = secret_value_get_text(value.get());
  if (text == nullptr) return std::unexpected(std::string("the stored secret is not valid UTF-8 text"));
  return std::string(text);
}

}  // namespace mirvo::secrets
