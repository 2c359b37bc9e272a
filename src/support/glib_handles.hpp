// Owning handles for what GLib, GTK and WebKit hand out: references to
// GObjects (every GTK widget and WebKit object is one), GLib's own counted
// and allocated values, GError out-values, and a main context made a
// thread's default. Each is released when its handle goes, also when an
// exception passes, so nothing is released by hand.
//
//   glib::Object<WebKitWebContext> context(webkit_web_context_new());
//   glib::Error error;
//   if (!g_spawn_async(..., error.out())) return error.message("unknown error");
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace mirvo::glib {

// Calls `release` on the pointer, for std::unique_ptr.
template <auto release>
struct Release {
  template <typename T>
  void operator()(T* pointer) const {
    release(pointer);
  }
};

// A pointer owned together with the function that releases it, for types of
// other libraries too: Owned<SecretValue, secret_value_unref>.
template <typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

// Takes over one reference the caller owns (a "transfer full" result).
template <typename T>
using Object = Owned<T, g_object_unref>;

// A reference of its own to an object someone else owns.
template <typename T>
Object<T> share(T* object) {
  return Object<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using Bytes = Owned<GBytes, g_bytes_unref>;
using Chars = Owned<char, g_free>;
using HashTable = Owned<GHashTable, g_hash_table_unref>;

inline void free_strings(GSList* list) { g_slist_free_full(list, g_free); }
// A list of strings that owns the list and every string in it.
using StringList = Owned<GSList, free_strings>;

inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
// A source attached to a main context: taken off it when the handle goes.
using AttachedSource = Owned<GSource, destroy_source>;

// A GError: the out-parameter of a call (`out()`), or one made to be handed on.
class Error {
public:
  Error() = default;
  explicit Error(GError* adopted) : error_(adopted) {}
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }

  // For a call's GError** parameter; any earlier error is dropped first.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or `fallback` when there is no error or no message.
  std::string message(std::string_view fallback) const {
    return error_ != nullptr && error_->message != nullptr ? std::string(error_->message) : std::string(fallback);
  }

private:
  GError* error_ = nullptr;
};

// A main context of its own, the calling thread's default from construction
// to destruction: no exception can leave it pushed on the thread.
class ThreadDefaultContext {
public:
  ThreadDefaultContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_.get()); }

  GMainContext* get() const { return context_.get(); }

private:
  Owned<GMainContext, g_main_context_unref> context_;
};

}  // namespace mirvo::glib
