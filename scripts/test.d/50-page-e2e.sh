# The built page in Debian's headless Chromium against the local cloud stack
# (started here when it is not running, and stopped again afterwards then).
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

cd page
npx vitest run --config e2e/vitest.config.ts e2e/studio.e2e.ts
