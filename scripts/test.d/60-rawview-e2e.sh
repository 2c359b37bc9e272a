# The RAW separation view end to end: in headless Chromium and in the real
# window, both against the local cloud stack (started here when it is not
# running, and stopped again afterwards in that case).
set -euo pipefail
stack=$PWD/cloud/bin/stack
$stack init >/dev/null
started=0
if ! $stack status >/dev/null 2>&1; then
  $stack start
  started=1
fi
finish() { if ((started)); then $stack stop; fi; }
trap finish EXIT

# The window embeds the page as built with the stack's settings.
cmake -S . -B build >/dev/null
cmake --build build -j3 --target mirvo-window-driver >/dev/null

state=$(realpath "${MIRVO_CLOUD_STATE_DIR:-cloud/.local}")
[[ -n ${MIRVO_CLOUD_STATE_DIR:-} ]] && export MIRVO_CLOUD_STATE_DIR="$state"
# Node's own clients (the tests' seeding) trust the stack's local CA.
export NODE_EXTRA_CA_CERTS="$state/tls/ca.crt"
cd page
npx vitest run --config e2e/rawview/vitest.config.ts
