# The local cloud stack (PostgreSQL, auth, REST, storage, functions) driven
# through the Supabase JavaScript client.
set -euo pipefail
source scripts/lib/stage-stack.sh
$stack seed >/dev/null
cd cloud
npx tsc --noEmit -p .
# Node reads the system trust store, where init put the stack's CA.
NODE_OPTIONS="--use-openssl-ca" node --import tsx --no-warnings \
  --test --test-concurrency=1 test/*.test.ts
