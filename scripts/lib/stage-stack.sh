# Sourced by the test stages that need the local cloud stack and a window
# driver whose embedded page carries the stack's settings (which `init` may
# have written only now): starts the stack when it is not running, stops it
# again when the stage ends in that case, and rebuilds the driver.
stack=$PWD/cloud/bin/stack
$stack init >/dev/null
stack_started=0
if ! $stack status >/dev/null 2>&1; then
  $stack start
  stack_started=1
fi
stop_stack_if_started() { if ((stack_started)); then $stack stop; fi; }
trap stop_stack_if_started EXIT

# Named every time: a start on a stack of one's own (scripts/start with
# MIRVO_CLOUD_STATE_DIR) leaves build/ configured with that stack's settings.
settings=$PWD/build-settings.local.json
[[ -n ${MIRVO_CLOUD_STATE_DIR:-} ]] && settings=$(realpath -m "$MIRVO_CLOUD_STATE_DIR")/build-settings.local.json
cmake -S . -B build -DMIRVO_BUILD_PAGE=ON -DMIRVO_SETTINGS_LOCAL_FILE="$settings" >/dev/null
cmake --build build -j3 --target mirvo-window-driver >/dev/null
