#!/usr/bin/env bash
# Runs a test command, and once more if it fails. For a test with a known intermittent failure
# that is still open: its second failure in a row fails the test.
set -uo pipefail
"$@" && exit 0
echo "retry_once: the first attempt failed; running it once more" >&2
exec "$@"
