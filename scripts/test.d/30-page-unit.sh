# Unit tests of the page's script (Vitest, no browser).
set -euo pipefail
cd page
npx vitest run
