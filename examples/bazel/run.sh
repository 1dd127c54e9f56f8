#!/usr/bin/env bash
# Runs the sharded cc_test of this workspace under Debian's bazel-bootstrap,
# offline, and checks that the three shards ran disjoint parts of the test
# program whose union is the whole program.
#
#   examples/bazel/run.sh
#
# Bazel would download three repositories that this Bazel needs before it
# can build C++; stubs/ holds small local stand-ins that forward to the
# rules built into Bazel. Installs bazel-bootstrap with apt-get when it is
# missing (as root); fails loudly when it cannot. Bazel's output goes to
# $KALU_BAZEL_ROOT (default: a directory under $TMPDIR or /tmp).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "examples/bazel: $*" >&2
  exit 1
}

if ! dpkg-query -W -f='${Status}' bazel-bootstrap 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || fail "bazel-bootstrap is not installed, and installing it needs root"
  echo "examples/bazel: installing bazel-bootstrap" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q bazel-bootstrap >/dev/null ||
    { apt-get update -q >/dev/null && apt-get install -y -q bazel-bootstrap >/dev/null; } ||
    fail "apt-get could not install bazel-bootstrap"
fi
command -v bazel >/dev/null || fail "bazel-bootstrap is installed but there is no bazel on PATH"

output_root=${KALU_BAZEL_ROOT:-${TMPDIR:-/tmp}/kalu-bazel-$(id -u)}
startup=(--output_user_root="$output_root" --max_idle_secs=120)
stubs=$here/stubs
flags=(
  --override_repository=rules_cc="$stubs/rules_cc"
  --override_repository=rules_java="$stubs/rules_java"
  --override_repository=remote_coverage_tools="$stubs/remote_coverage_tools"
  # No bazel-* links in the source tree, and none of the sandbox's chatter
  # that the system-wide bazelrc asks for.
  --symlink_prefix=/
  --nosandbox_debug
)
# The point is to watch the shards run, not a cached verdict.
test_flags=(--nocache_test_results)

cd "$here"
# The server stays up between commands; it is not needed once we are done.
trap 'bazel "${startup[@]}" shutdown >/dev/null 2>&1 || true; rm -f "${log:-}" "${started:-}"' EXIT

log=$(mktemp)
# Older than anything this run writes, so that a status file left by an
# earlier run does not count.
started=$(mktemp)
sleep 1
bazel "${startup[@]}" test //:port_tests "${flags[@]}" "${test_flags[@]}" 2>&1 | tee "$log" ||
  fail "bazel test failed (see above)"
grep -Eq '^//:port_tests +PASSED' "$log" || fail "no PASSED verdict for //:port_tests"
grep -q 'Stats over 3 runs' "$log" || fail "bazel did not run three shards"

testlogs=$(bazel "${startup[@]}" info bazel-testlogs "${flags[@]}" 2>/dev/null)
bin=$(bazel "${startup[@]}" info bazel-bin "${flags[@]}" 2>/dev/null)/port_tests

# The whole program, listed outside Bazel with no shard set.
expected=$(env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX -u TEST_SHARD_STATUS_FILE \
  "$bin" --list | sed -n 's/^\(.*\): \(test\|benchmark\)$/\1/p' | sort)
[ -n "$expected" ] || fail "listing $bin gave no tests"
total=$(printf '%s\n' "$expected" | wc -l)

ran=""
for shard in 1 2 3; do
  dir=$testlogs/port_tests/shard_${shard}_of_3
  [ -f "$dir/test.log" ] || fail "no log for shard $shard"
  # Bazel hands every shard a status file; the runner must have touched it.
  [ "$dir/test.shard" -nt "$started" ] || fail "shard $shard did not touch its status file"
  names=$(sed -n 's/^test \([^ ]*\) .*\.\.\. .*/\1/p' "$dir/test.log")
  count=$(printf '%s' "$names" | grep -c '' || true)
  grep -q "^running $count tests\?$" "$dir/test.log" || fail "shard $shard: running count is not $count"
  grep -q "; $((total - count)) filtered out;" "$dir/test.log" ||
    fail "shard $shard: the other shards' $((total - count)) tests are not counted as filtered out"
  echo "examples/bazel: shard $shard of 3 ran $count of $total:" $names
  ran+=$names$'\n'
done

ran=$(printf '%s' "$ran" | sed '/^$/d' | sort)
duplicates=$(printf '%s\n' "$ran" | uniq -d)
[ -z "$duplicates" ] || fail "tests ran in more than one shard: $duplicates"
[ "$ran" = "$expected" ] || fail "the shards together did not run every test once:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$ran") || true)"
echo "examples/bazel: the 3 shards ran disjoint parts of the $total tests, together all of them"
