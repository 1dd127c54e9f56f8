#!/usr/bin/env bash
# ThreadSanitizer (the `tsan` preset, g++): builds the runner's unit tests
# and the end-to-end tests, then runs the unit tests of the runner's areas,
# the end-to-end cases that run tests on several workers, those whose tests
# start threads of their own, those that face a hostile terminal
# description or standard output, those whose tests close streams,
# replace descriptors, end the process or fork, and the GoogleTest front's
# programs with GoogleTest's samples built against it. The preset's test filter
# picks them; a data race or lock-order inversion fails the test that shows
# it (TSAN_OPTIONS=halt_on_error=1 in the preset).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
cmake --workflow --preset tsan
echo "tsan finished in $((SECONDS - start)) s"
