/*
 * Starts the desktop application. It first sets up the framework's builder with the dialog
 * facility and the command handler. Next it builds the application context on a separate pthread
 * with a chosen stack size and joins that thread. Finally it hands the builder and the context to
 * the frame runner. ContextJob carries the generator and the assets into the thread and the built
 * context back out; main reads it only after pthread_join. Every failure is reported on standard
 * error and yields FAILED_START_STATUS, which run_with turns into a process exit.
 */
#include "app/app_run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "app/generate_context.hpp"
#include "app/window_commands.hpp"
#include "frame/application.hpp"
#include "frame/dialog_gtk.hpp"

namespace mirvo::app {
namespace {

void report_fatal(const char* thread, const std::string& message) {
  std::fprintf(stderr, "thread '%s' stopped on a fatal error: %s\n", thread, message.c_str());
  std::fflush(stderr);
}

// What moves into the context thread and what comes out of it.
struct ContextJob {
  // context stays empty when generate throws, and start_up takes that as failure.
  std::function<frame::AppContext(frame::FrontendAssets)> generate;
  std::optional<frame::FrontendAssets> assets;
  std::optional<frame::AppContext> context;
};

// Catches every exception, so a failed generate only leaves job->context empty and is reported
// under the thread's name.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
  try {
    job->context.emplace(job->generate(std::move(*job->assets)));
  } catch (const std::exception& e) {
    report_fatal(CONTEXT_THREAD_NAME, e.what());
  } catch (...) {
    report_fatal(CONTEXT_THREAD_NAME, "unknown error");
  }
  return nullptr;
}

// Starts the context thread with its own stack size; the error is the
// system's description.
std::expected<pthread_t, std::string> start_context_thread(ContextJob& job, std::size_t stack_size) {
  // Each step runs only when the previous one returned 0. pthread functions return the error
  // number, which is why strerror takes error directly.
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return thread;
}

}  // namespace

// The lambda is mutable so the call can move window out; after one call window is moved-from.
StartupSteps default_startup_steps(bridge::ServiceOverrides services, frame::FrameExtras window) {
  return StartupSteps{
      .assets = [] { return frame::FrontendAssets::embedded(); },
      .generate = generate_context,
      .context_stack_size = CONTEXT_THREAD_STACK_SIZE,
      .services = std::move(services),
      .run_frame = [window = std::move(window)](frame::AppBuilder builder, frame::AppContext context) mutable {
        return frame::run_application(std::move(builder), std::move(context), std::move(window));
      },
  };
}

int start_up(StartupSteps steps) {
  try {
    auto builder = frame::AppBuilder::create_default();
    builder.register_facility(frame::dialog_facility());
    builder.set_command_handler(window_commands(std::move(steps.services)));

    // assets() runs on the main thread. The thread receives &job, which stays valid because
    // start_up joins before leaving.
    ContextJob job{steps.generate, steps.assets(), std::nullopt};
    auto thread = start_context_thread(job, steps.context_stack_size);
    if (!thread) {
      report_fatal("main", "unable to create thread with 8MiB stack: " + thread.error());
      return FAILED_START_STATUS;
    }
    // After the join, the thread's write to job.context is visible here.
    pthread_join(*thread, nullptr);
    if (!job.context) {
      std::fprintf(stderr, "the generated application context failed during its creation\n");
      std::fflush(stderr);
      return FAILED_START_STATUS;
    }

    auto ran = steps.run_frame(std::move(builder), std::move(*job.context));
    if (!ran) {
      report_fatal("main", "error while running Mirvo desktop application: " + ran.error());
      return FAILED_START_STATUS;
    }
    return 0;
  } catch (const std::exception& e) {
    report_fatal("main", e.what());
    return FAILED_START_STATUS;
  }
}

void run_with(bridge::ServiceOverrides services, frame::FrameExtras window) {
  int status = start_up(default_startup_steps(std::move(services), std::move(window)));
  // Exits only on failure; on 0, run returns to app_main.
  if (status != 0) std::exit(status);
}

void run() {
  run_with({}, {});
}

}  // namespace mirvo::app
