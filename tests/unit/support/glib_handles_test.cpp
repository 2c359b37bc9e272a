#include "support/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace mirvo::glib {
namespace {

// The context is this thread's default inside the scope and no longer after
// it, also when an exception leaves the scope.
TEST(GlibHandles, AThreadDefaultContextIsPoppedWhenAnExceptionPasses) {
  GMainContext* before = g_main_context_get_thread_default();
  EXPECT_THROW(
      {
        ThreadDefaultContext context;
        EXPECT_EQ(g_main_context_get_thread_default(), context.get());
        {
          ThreadDefaultContext inner;
          EXPECT_EQ(g_main_context_get_thread_default(), inner.get());
        }
        EXPECT_EQ(g_main_context_get_thread_default(), context.get());
        throw std::runtime_error("between push and pop");
      },
      std::runtime_error);
  EXPECT_EQ(g_main_context_get_thread_default(), before);
}

TEST(GlibHandles, AnObjectHandleReleasesItsOneReference) {
  bool finalized = false;
  {
    Object<GCancellable> owner(g_cancellable_new());
    g_object_weak_ref(G_OBJECT(owner.get()), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; },
                      &finalized);
    Object<GCancellable> shared = share(owner.get());
    owner.reset();
    EXPECT_FALSE(finalized);
  }
  EXPECT_TRUE(finalized);
}

TEST(GlibHandles, AnErrorGivesItsMessageOrTheFallback) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message("fallback"), "fallback");

  Error error;
  char* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/mirvo-glib-handles", &contents, nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error.get()->code, G_FILE_ERROR_NOENT);
  EXPECT_NE(error.message("fallback").find("mirvo-glib-handles"), std::string::npos);
  // A second use drops the first error before the call sets its own.
  EXPECT_TRUE(g_file_get_contents("/proc/self/stat", &contents, nullptr, error.out()));
  Chars owned(contents);
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace mirvo::glib
