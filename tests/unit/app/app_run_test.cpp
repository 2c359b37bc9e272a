/*
 * Tests for start_up and the frame builder. Each start_up test takes the default startup steps,
 * swaps in its own frame runner, and sometimes its own context generator or stack size. It then
 * checks the exit status and what went to standard error. The context is made on a separate named
 * thread. When making the thread or the context fails, start_up returns FAILED_START_STATUS and
 * the frame runner is never called.
 */
#include "app/app_run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/generate_context.hpp"

namespace mirvo::app {
namespace {

// Starts from default_startup_steps so that only the frame runner differs; the real generator and
// stack size stay in effect unless a test replaces them.
StartupSteps steps_that_run(decltype(StartupSteps::run_frame) frame) {
  StartupSteps steps = default_startup_steps();
  steps.run_frame = std::move(frame);
  return steps;
}

TEST(StartUp, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[16] = {};
  // This frame runner checks what the default steps hand over: a 20-character bridge key, a single
  // "dialog" facility, and the generated identifier.
  StartupSteps steps = steps_that_run([](frame::AppBuilder builder, frame::AppContext context) {
    EXPECT_EQ(builder.bridge_key().size(), 20u);
    EXPECT_EQ(builder.facilities().size(), 1u);
    EXPECT_EQ(builder.facilities().front().name, "dialog");
    EXPECT_EQ(context.config.identifier, "com.mirvo.studio");
    return std::expected<void, std::string>{};
  });
  // This generator runs on the context thread, so the stack size and name it reads belong to that
  // thread and not to the test's thread.
  steps.generate = [&](frame::FrontendAssets assets) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return generate_context(std::move(assets));
  };
  EXPECT_EQ(start_up(std::move(steps)), 0);
  // The stack must be at least the requested size and less than one mebibyte more, which leaves
  // room for the system to round the size up.
  EXPECT_GE(stack, CONTEXT_THREAD_STACK_SIZE);
  EXPECT_LT(stack, CONTEXT_THREAD_STACK_SIZE + 1024 * 1024);
  EXPECT_STREQ(name, CONTEXT_THREAD_NAME);
}

TEST(StartUp, ReportsAThreadThatCannotStart) {
  StartupSteps steps = steps_that_run([](frame::AppBuilder, frame::AppContext) -> std::expected<void, std::string> {
    ADD_FAILURE() << "the frame must not run";
    return {};
  });
  // Asks for 2^62 bytes of stack, which cannot be reserved, so thread creation fails and start_up
  // has to report it instead of running the frame.
  steps.context_stack_size = std::size_t{1} << 62;  // beyond any address space
  testing::internal::CaptureStderr();
  EXPECT_EQ(start_up(std::move(steps)), FAILED_START_STATUS);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unable to create thread with 8MiB stack: "), std::string::npos) << err;
  // The margin of 20 characters beyond the fixed prefix shows that the system's own error text
  // follows it.
  EXPECT_GT(err.size(), std::string("unable to create thread with 8MiB stack: ").size() + 20) << "with the system error";
}

TEST(StartUp, ReportsAContextThatFailsOnItsThreadAfterTheThreadsOwnReport) {
  StartupSteps steps = steps_that_run([](frame::AppBuilder, frame::AppContext) -> std::expected<void, std::string> {
    ADD_FAILURE() << "the frame must not run";
    return {};
  });
  steps.generate = [](frame::FrontendAssets) -> frame::AppContext {
    throw std::runtime_error("version does not parse");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(start_up(std::move(steps)), FAILED_START_STATUS);
  std::string err = testing::internal::GetCapturedStderr();
  auto own = err.find("thread 'mirvo-context' stopped on a fatal error: version does not parse");
  auto line = err.find("the generated application context failed during its creation");
  ASSERT_NE(own, std::string::npos) << err;
  ASSERT_NE(line, std::string::npos) << err;
  // Both lines must appear, and the thread's own fatal-error line must come before start_up's
  // summary line.
  EXPECT_LT(own, line);
}

TEST(StartUp, ReportsAFrameThatCannotRun) {
  StartupSteps steps = steps_that_run([](frame::AppBuilder, frame::AppContext) -> std::expected<void, std::string> {
    return std::unexpected(std::string("cannot open the display"));
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(start_up(std::move(steps)), FAILED_START_STATUS);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "error while running Mirvo desktop application: cannot open the display"),
            std::string::npos);
}

// 20 characters is the Z85 length of 16 bytes. Drawing two keys that differ shows each builder
// gets a new key, and the alphabet check keeps every character inside Z85's 85.
TEST(AppBuilder, DrawsAFreshZ85KeyPerBuilder) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  auto a = frame::AppBuilder::create_default().bridge_key();
  auto b = frame::AppBuilder::create_default().bridge_key();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
}

}  // namespace
}  // namespace mirvo::app
