# The built page in Debian's headless Chromium against the local cloud stack.
set -euo pipefail
cloud/bin/stack init >/dev/null
cloud/bin/stack start
cd page
npx vitest run --config e2e/vitest.config.ts
