# The RAW separation view end to end: in headless Chromium and in the real
# window, both against the local cloud stack.
set -euo pipefail
source scripts/lib/stage-stack.sh
build_stack_window_driver

state=$(realpath "${MIRVO_CLOUD_STATE_DIR:-cloud/.local}")
[[ -n ${MIRVO_CLOUD_STATE_DIR:-} ]] && export MIRVO_CLOUD_STATE_DIR="$state"
# Node's own clients (the tests' seeding) trust the stack's local CA.
export NODE_EXTRA_CA_CERTS="$state/tls/ca.crt"
cd page
npx vitest run --config e2e/rawview/vitest.config.ts
