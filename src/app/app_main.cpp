/*
 * Runs the application and returns 0 once run comes back.
 */
#include "app/app_main.hpp"

#include "app/app_run.hpp"

namespace mirvo::app {

int app_main(int, char**) {
  run();
  return 0;
}

}  // namespace mirvo::app
