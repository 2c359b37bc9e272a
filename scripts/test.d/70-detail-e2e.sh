# The album detail, the Drive folder picker and sync, gallery publishing and
# the Google settings end to end: a test build whose Google base addresses
# point at the local cloud's stand-in Google (through its build settings),
# driven in the real window (build/mirvo-window-driver of that build) under
# the session's display, and the page in headless Chromium. The stack of this
# stage keeps its own state and ports, so it never meets the default stack.
set -euo pipefail
root=$PWD
e2e=${MIRVO_DETAIL_E2E_DIR:-$root/build-e2e}
export MIRVO_CLOUD_STATE_DIR=$e2e/cloud-state
export MIRVO_CLOUD_HTTP_PORT=${MIRVO_DETAIL_HTTP_PORT:-55321}
export MIRVO_CLOUD_HTTPS_PORT=${MIRVO_DETAIL_HTTPS_PORT:-55443}
export MIRVO_CLOUD_PG_PORT=${MIRVO_DETAIL_PG_PORT:-55322}
stack=$root/cloud/bin/stack
mkdir -p "$e2e"
$stack start
trap '$stack stop' EXIT
settings=$e2e/build-settings.e2e.json
node tests/detail-e2e/settings.mjs "$settings"
cmake -S . -B "$e2e" -DMIRVO_BUILD_PAGE=ON -DMIRVO_SETTINGS_LOCAL_FILE="$settings" -DMIRVO_BUILD_TESTS=OFF -DMIRVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$e2e" -j3 --target mirvo-window-driver
# Node and curl (the stand-in browser) trust the stack's CA through the system store.
MIRVO_BUILD_DIR=$e2e NODE_OPTIONS="--use-openssl-ca" node --test --test-concurrency=1 tests/detail-e2e/window.test.mjs
cd page
MIRVO_DETAIL_SETTINGS=$settings NODE_OPTIONS="--use-openssl-ca" npx vitest run --config e2e/detail/vitest.config.ts
