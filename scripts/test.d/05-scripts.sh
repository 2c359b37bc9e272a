# The scripts' own checks: which Node.js setup chooses or fetches, with
# stand-ins for node, npm and the registry (nothing is downloaded), and that
# the folders of src/ include each other only downward.
set -euo pipefail
node --test tests/scripts/*.test.mjs
