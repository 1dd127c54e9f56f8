#!/usr/bin/env bash
# Runs the sharded cc_tests of this workspace under Debian's bazel-bootstrap,
# offline, and checks that the three shards ran disjoint parts of the test
# program whose union is the whole program, that the runner wrote Bazel's
# test.xml of every shard, and that a failing and a skipped case reach it
# with their messages.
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
# report_cases fails on purpose, so Bazel ends with status 3 (built, but
# not every test passed); anything else is a failure of this script.
status=0
bazel "${startup[@]}" test //:port_tests //:report_cases "${flags[@]}" "${test_flags[@]}" \
  --test_summary=detailed 2>&1 | tee "$log" || status=$?
[ "$status" = 3 ] || fail "bazel test ended with status $status, not 3 (see above)"
# The detailed summary shows the failing target, with the failing cases it
# read from the shards' test.xml, and counts the passing one.
grep -q 'Executed 2 out of 2 tests: 1 test passes and 1 fails' "$log" ||
  fail "bazel did not report one passing and one failing target"
grep -Eq '^//:report_cases +FAILED' "$log" || fail "no FAILED verdict for //:report_cases"
grep -Eq '^ +FAILED +report\.fails_on_purpose' "$log" || fail "bazel test did not name the failing case"
grep -q 'Test cases: finished with 10 passing and 1 failing out of 11 test cases' "$log" ||
  fail "bazel did not read the 11 test cases of the two targets from test.xml"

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
  # The runner wrote the shard's test.xml: one testcase per test it ran.
  cases=$(grep -o '<testcase ' "$dir/test.xml" | wc -l)
  [ "$cases" = "$count" ] || fail "shard $shard: test.xml holds $cases test cases, not $count"
  echo "examples/bazel: shard $shard of 3 ran $count of $total:" $names
  ran+=$names$'\n'
done

ran=$(printf '%s' "$ran" | sed '/^$/d' | sort)
duplicates=$(printf '%s\n' "$ran" | uniq -d)
[ -z "$duplicates" ] || fail "tests ran in more than one shard: $duplicates"
[ "$ran" = "$expected" ] || fail "the shards together did not run every test once:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$ran") || true)"
echo "examples/bazel: the 3 shards ran disjoint parts of the $total tests, together all of them"

# The failing and the skipped case, each with its message, in the test.xml
# of the shard that ran it; the passing case in the other one.
cases=$testlogs/report_cases
failing=$cases/shard_1_of_2/test.xml
passing=$cases/shard_2_of_2/test.xml
[ -f "$failing" ] && [ -f "$passing" ] || fail "report_cases: a shard has no test.xml"
grep -q '<testcase classname="report" name="fails_on_purpose" time="[0-9.]*"><failure message="assertion `left == right` failed" type="assert">' "$failing" ||
  fail "report_cases: test.xml of shard 1 has no failure with its message: $(cat "$failing")"
grep -q 'connecting to the r880 card' "$failing" ||
  fail "report_cases: test.xml of shard 1 lacks the failing test's output"
grep -q '<testcase classname="report" name="skipped_without_a_card" time="[0-9.]*"><skipped><!\[CDATA\[needs the r880 card\]\]></skipped>' "$failing" ||
  fail "report_cases: test.xml of shard 1 has no skipped case with its reason: $(cat "$failing")"
grep -q '<testcase classname="report" name="passes" ' "$passing" ||
  fail "report_cases: test.xml of shard 2 has no passing case: $(cat "$passing")"
if command -v xmllint >/dev/null; then
  xmllint --noout "$failing" "$passing" || fail "report_cases: test.xml is not well-formed"
fi
echo "examples/bazel: test.xml of report_cases holds the failing case, its message and output, and the skipped case with its reason"
