# Sourced by the test stages that need the local cloud stack: starts the stack
# when it is not running and, in that case, stops it again when the stage ends
# and checks that nothing of it outlived the stop.
stack=$PWD/cloud/bin/stack
stack_started=0
if ! $stack status >/dev/null 2>&1; then
  $stack start
  stack_started=1
fi
stop_stack_if_started() {
  ((stack_started)) || return 0
  $stack stop
  local rc=0
  $stack status >/dev/null || rc=$?
  if ((rc != 3)); then
    echo "stack stop left processes behind" >&2
    exit 1
  fi
}
trap stop_stack_if_started EXIT

# Rebuilds the window driver whose embedded page carries the stack's settings
# (which `init` may write only now, when the stack was already running).
build_stack_window_driver() {
  $stack init >/dev/null
  # Named every time: a start on a stack of one's own (scripts/start with
  # MIRVO_CLOUD_STATE_DIR) leaves build/ configured with that stack's settings.
  local settings=$PWD/build-settings.local.json
  [[ -n ${MIRVO_CLOUD_STATE_DIR:-} ]] && settings=$(realpath -m "$MIRVO_CLOUD_STATE_DIR")/build-settings.local.json
  cmake -S . -B build -DMIRVO_BUILD_PAGE=ON -DMIRVO_SETTINGS_LOCAL_FILE="$settings" >/dev/null
  cmake --build build -j3 --target mirvo-window-driver >/dev/null
}
