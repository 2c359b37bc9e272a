# The libFuzzer targets (tests/fuzz), built with clang-16 and the address and
# undefined-behaviour sanitizers, each run briefly from its seed corpus and
# regression inputs; any finding fails the stage.
set -euo pipefail
scripts/fuzz 15
