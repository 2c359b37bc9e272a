// The program's own entry: calls run and ends with status 0 when it returns.
#pragma once

namespace mirvo::app {

// Command-line arguments are ignored: everything is compiled in.
int app_main(int argc, char** argv);

}  // namespace mirvo::app
