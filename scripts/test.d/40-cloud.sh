# The local cloud stack (PostgreSQL, auth, REST, storage, functions) driven
# through the Supabase JavaScript client. Starts the stack when it is not
# running and stops it again at the end in that case.
set -euo pipefail
stack=$PWD/cloud/bin/stack
started=0
if ! $stack status >/dev/null 2>&1; then
  $stack start
  started=1
fi
finish() {
  if ((started)); then
    $stack stop
    # Nothing of the stack may outlive stop.
    rc=0
    $stack status >/dev/null || rc=$?
    if ((rc != 3)); then
      echo "stack stop left processes behind" >&2
      exit 1
    fi
  fi
}
trap finish EXIT
$stack seed >/dev/null
cd cloud
npx tsc --noEmit -p .
# Node reads the system trust store, where init put the stack's CA.
NODE_OPTIONS="--use-openssl-ca" node --import tsx --no-warnings \
  --test --test-concurrency=1 test/*.test.ts
