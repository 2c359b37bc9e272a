# The built page in Debian's headless Chromium, then embedded in the real
# studio window, both against the local cloud stack (started here when it is
# not running, and stopped again afterwards then).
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

# The window embeds the page as built with the stack's settings, which may
# have been written only now.
cmake -S . -B build >/dev/null
cmake --build build -j3 --target mirvo-window-driver >/dev/null

cd page
npx vitest run --config e2e/vitest.config.ts e2e/studio.e2e.ts
npx vitest run --config e2e/vitest.config.ts e2e/window.e2e.ts
