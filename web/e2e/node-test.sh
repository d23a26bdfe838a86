#!/bin/sh
# Runs node --test one file at a time on the given files and options, and fails when no test
# passed or failed: a name pattern that matches nothing, or a file that holds only skipped tests,
# would otherwise pass having tested nothing.
set -eu
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
node --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$summary" "$@" || status=$?
if [ "$status" -eq 0 ] && ! grep -Eq '^# (pass|fail) [1-9]' "$summary"; then
  echo "$0: no test ran" >&2
  exit 1
fi
exit "$status"
