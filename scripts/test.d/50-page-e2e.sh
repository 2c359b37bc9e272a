# The built page in Debian's headless Chromium, then embedded in the real
# studio window, both against the local cloud stack.
set -euo pipefail
source scripts/lib/stage-stack.sh
build_stack_window_driver

cd page
npx vitest run --config e2e/vitest.config.ts e2e/studio.e2e.ts
npx vitest run --config e2e/vitest.config.ts e2e/window.e2e.ts
