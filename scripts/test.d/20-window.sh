# Window tests: the real studio window (build/mirvo-window-driver) under the
# session's virtual display, driven from Node over the driver's endpoint.
set -euo pipefail
node --test --test-concurrency=1 tests/window/*.test.mjs
