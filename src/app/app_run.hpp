// Start-up: the application builder (with the per-run bridge key), the
// dialog facility, the command handler, the context built on its own thread
// with an 8 MiB stack, then the framework's run. Every start-up failure
// ends the process with status 101 after a report on standard error.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "bridge/command_environment.hpp"
#include "frame/app_builder.hpp"
#include "frame/app_context.hpp"
#include "frame/frame_control.hpp"

namespace mirvo::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr int FAILED_START_STATUS = 101;
inline constexpr const char* CONTEXT_THREAD_NAME = "mirvo-context";

void run();

// The same start-up with what a test harness adds: other Google addresses,
// URL opener or gallery waits, and its hold on the window.
void run_with(bridge::ServiceOverrides services, frame::FrameExtras window);

// The steps start-up takes, replaceable so its failures can be tested.
struct StartupSteps {
  std::function<frame::FrontendAssets()> assets;
  std::function<frame::AppContext(frame::FrontendAssets)> generate;
  std::size_t context_stack_size = CONTEXT_THREAD_STACK_SIZE;
  bridge::ServiceOverrides services;
  std::function<std::expected<void, std::string>(frame::AppBuilder, frame::AppContext)> run_frame;
};
StartupSteps default_startup_steps(bridge::ServiceOverrides services = {}, frame::FrameExtras window = {});

// Runs the sequence; 0 when the framework's run returned without an error,
// else FAILED_START_STATUS after the failure's report.
int start_up(StartupSteps steps);

}  // namespace mirvo::app
