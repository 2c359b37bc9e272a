# Vitest tests of the page's own functions and its cloud requests.
set -euo pipefail
cd page
npx tsc --noEmit -p .
npx vitest run
