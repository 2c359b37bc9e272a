# C++ unit tests of the native library.
set -euo pipefail
./build/mirvo-tests --gtest_brief=1
