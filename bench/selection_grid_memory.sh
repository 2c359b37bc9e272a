#!/usr/bin/env bash
# Peak resident memory of the web process while the album detail's grid of
# 600 picks (1,800-pixel previews) is scrolled through in the real window,
# against the local cloud stack and under the session's display (run it
# through scripts/with-test-session). Compare builds by naming their window
# drivers: MIRVO_GRID_DRIVERS=old/mirvo-window-driver:build/mirvo-window-driver
# MIRVO_GRID_ROUNDS=3 alternates them and prints median and minimum.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/node.sh
mirvo_use_node
source scripts/lib/stage-stack.sh
build_stack_window_driver
state=$(realpath "${MIRVO_CLOUD_STATE_DIR:-cloud/.local}")
export NODE_EXTRA_CA_CERTS="$state/tls/ca.crt"
export MIRVO_GRID_DRIVERS=${MIRVO_GRID_DRIVERS:-$PWD/build/mirvo-window-driver}
cd page
npx vitest run --config e2e/rawview/measure.config.ts
