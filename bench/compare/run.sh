#!/usr/bin/env bash
# Builds the comparison programs and measures them: the runner beside
# GoogleTest, doctest and Catch2 on the same generated tests, and beside the
# floor program (spread over the CPUs, on one CPU, and serial). Prints the
# tables of docs/performance.md, paired ratios included.
#
#   bench/compare/run.sh [BUILD_DIR] [measure.py options...]
#
# BUILD_DIR defaults to build/compare; the generated sources go to
# BUILD_DIR/gen, the build to BUILD_DIR/cmake. Needs cmake, ninja, g++,
# python3, hyperfine, GNU time, taskset, and the Debian packages
# libgtest-dev, libbenchmark-dev, doctest-dev and catch2 (v2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/compare}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)

registrations=(1 10000 100000)
python3 "$here/generate.py" "$build/gen" --trivial 10000 --kalu-only 100000 --registrations "${registrations[@]}"
cmake -S "$here" -B "$build/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKALU_COMPARE_SOURCES="$build/gen" \
  -DKALU_COMPARE_REGISTRATIONS="$(IFS=';'; echo "${registrations[*]}")" >/dev/null
cmake --build "$build/cmake" -j2

echo "== machine"
nproc
uptime
echo "== whole programs"
python3 "$here/measure.py" "$build" "$@"

echo "== exact filters, in-process (Google Benchmark)"
"$build/cmake/bin/select_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
