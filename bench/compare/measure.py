#!/usr/bin/env python3
"""Measures the comparison programs built by run.sh and prints the table of
docs/performance.md, every figure with the command that produced it.

Wall times come from hyperfine, CPU times and peak memory from
/usr/bin/time. Each figure is a median. Programs that are compared are
measured in alternating rounds, so that a change in the machine's load hits
both sides alike.

Usage: measure.py BUILD_DIR [--rounds R] [--runs N] [--only NAME ...] [--cpus LIST]

--cpus pins the builds of the build and build_cpu sections to those CPUs (taskset -c LIST).
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

DEVNULL = subprocess.DEVNULL


def hyperfine(commands, runs, prepare=None, shell="sh", warmup=1):
    """Wall times of each command (list of seconds), by hyperfine."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
                "--ignore-failure", "--export-json", out.name]
        if prepare:
            argv += ["--prepare", prepare]
        if shell is None:
            argv += ["-N"]
        argv += commands
        subprocess.run(argv, check=True, stdout=DEVNULL)
        with open(out.name, encoding="utf-8") as f:
            data = json.load(f)
    return [r["times"] for r in data["results"]]


class Rounds:
    """Wall times of several commands measured in alternating rounds."""

    def __init__(self, commands, rounds, runs):
        self.by_round = [hyperfine(commands, runs) for _ in range(rounds)]

    def all(self, i):
        return [t for r in self.by_round for t in r[i]]

    def median(self, i):
        return statistics.median(self.all(i))

    def per_round(self, f):
        """f(medians of one round) for every round: a figure per round."""
        return [f([statistics.median(times) for times in r]) for r in self.by_round]


def ratio_text(values):
    """Median of per-round figures, with their range."""
    return f"{median(values):.2f} (rounds: {min(values):.2f} to {max(values):.2f})"


def gnu_time(command, runs):
    """(wall, user + system, peak KiB) of each run, by /usr/bin/time."""
    samples = []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as out:
            subprocess.run(["/usr/bin/time", "-o", out.name, "-f", "%e %U %S %M",
                            "sh", "-c", command], check=False, stdout=DEVNULL, stderr=DEVNULL)
            wall, user, system, peak = out.read().split()[-4:]
        samples.append((float(wall), float(user) + float(system), int(peak)))
    return samples


def median(values):
    return statistics.median(values)


def spread(values):
    """Relative spread of the middle half of the values (IQR / median)."""
    q = statistics.quantiles(values, n=4)
    return (q[2] - q[0]) / statistics.median(values)


class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, value, command, noise=None):
        if noise is not None:
            value += f" (IQR {noise * 100:.0f} %)"
        self.rows.append((what, value, command))

    def print(self):
        print("| measurement | median | command |")
        print("|---|---|---|")
        for what, value, command in self.rows:
            print(f"| {what} | {value} | `{command}` |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=None)
    # Must match generate.py's --cpu-iterations.
    parser.add_argument("--cpu-iterations", type=int, default=2_000_000)
    parser.add_argument("--cpus", default=None)
    args = parser.parse_args()
    bin_dir = os.path.join(args.build_dir, "cmake", "bin")
    gen_dir = os.path.join(args.build_dir, "gen")
    cmake_dir = os.path.join(args.build_dir, "cmake")

    def prog(name):
        return shlex.quote(os.path.join(bin_dir, name))

    def wanted(name):
        return args.only is None or name in args.only

    report = Report()
    two = "KALU_TEST_THREADS=2"
    # Only the build sections are pinned: the others compare against the
    # floor program, some of it on one CPU of their own choosing.
    pin = f"taskset -c {shlex.quote(args.cpus)} " if args.cpus else ""

    if wanted("per_test"):
        # Marginal cost per item: (time of N items - time of none) / N, for
        # every program, measured in the same rounds.
        n = 10000
        kalu = prog("kalu_trivial_10000")
        one_cpu = "taskset -c 0"
        rows = [
            ("floor program, spread over the CPUs",
             f"{prog('floor')} {n} > /dev/null", f"{prog('floor')} 0 > /dev/null"),
            ("floor program, on one CPU",
             f"{one_cpu} {prog('floor')} {n} > /dev/null",
             f"{one_cpu} {prog('floor')} 0 > /dev/null"),
            ("floor program, one thread alive (serial)",
             f"{prog('floor')} {n} 0 1 > /dev/null", f"{prog('floor')} 0 0 1 > /dev/null"),
            ("runner, 2 workers, Pretty",
             f"{two} {kalu} > /dev/null", f"{two} {kalu} --exact none > /dev/null"),
            ("runner, --test-threads 1",
             f"{kalu} --test-threads 1 > /dev/null",
             f"{kalu} --test-threads 1 --exact none > /dev/null"),
            ("GoogleTest",
             f"{prog('gtest_trivial_10000')} > /dev/null",
             f"{prog('gtest_trivial_10000')} --gtest_filter=none > /dev/null"),
            ("doctest",
             f"{prog('doctest_trivial_10000')} > /dev/null",
             f"{prog('doctest_trivial_10000')} --test-case=none > /dev/null"),
            ("Catch2",
             f"{prog('catch2_trivial_10000')} > /dev/null",
             f"{prog('catch2_trivial_10000')} none > /dev/null"),
        ]
        commands = [c for _, full, empty in rows for c in (full, empty)]
        t = Rounds(commands, args.rounds, args.runs)
        per_item = {}
        for i, (what, full, empty) in enumerate(rows):
            report.add(f"{what}, 10,000 items", f"{t.median(2 * i) * 1e3:.1f} ms", full,
                       spread(t.all(2 * i)))
            per_item[what] = (t.median(2 * i) - t.median(2 * i + 1)) / n
            report.add(f"{what}: cost per item", f"{per_item[what] * 1e6:.1f} µs",
                       f"({full}) − ({empty}), / 10,000")

        def per_round_ratio(a, b):
            return ratio_text(t.per_round(
                lambda m: (m[2 * a] - m[2 * a + 1]) / (m[2 * b] - m[2 * b + 1])))

        report.add("runner, 2 workers / floor spread, per item", per_round_ratio(3, 0), "paired")
        report.add("runner, 2 workers / floor on one CPU, per item", per_round_ratio(3, 1),
                   "paired")
        report.add("runner, --test-threads 1 / serial floor, per item", per_round_ratio(4, 2),
                   "target ≤ 1.05")
        for i, name in [(5, "GoogleTest"), (6, "doctest"), (7, "Catch2")]:
            report.add(f"runner, 2 workers / {name}, per item", per_round_ratio(3, i), "paired")

    if wanted("containment"):
        # Tests in a child process (the default) against the same run in
        # one process, measured in the same rounds: the marginal cost per
        # trivial test, serial and with two workers, and the start-up of a
        # one-test run.
        n = 10000
        kalu = prog("kalu_trivial_10000")
        shared = "KALU_TEST_ISOLATION=shared"
        off = "KALU_TEST_ISOLATION=off"
        rows = [
            ("one process, 2 workers", f"{off} {two} {kalu} > /dev/null",
             f"{off} {two} {kalu} --exact none > /dev/null"),
            ("child process, 2 workers", f"{shared} {two} {kalu} > /dev/null",
             f"{shared} {two} {kalu} --exact none > /dev/null"),
            ("one process, --test-threads 1", f"{off} {kalu} --test-threads 1 > /dev/null",
             f"{off} {kalu} --test-threads 1 --exact none > /dev/null"),
            ("child process, --test-threads 1", f"{shared} {kalu} --test-threads 1 > /dev/null",
             f"{shared} {kalu} --test-threads 1 --exact none > /dev/null"),
        ]
        commands = [c for _, full, empty in rows for c in (full, empty)]
        small = prog("kalu_registrations_1")
        commands += [f"{off} {small} > /dev/null", f"{shared} {small} > /dev/null"]
        t = Rounds(commands, args.rounds, args.runs)
        for i, (what, full, empty) in enumerate(rows):
            report.add(f"{what}, 10,000 trivial tests", f"{t.median(2 * i) * 1e3:.1f} ms", full,
                       spread(t.all(2 * i)))
            per_item = (t.median(2 * i) - t.median(2 * i + 1)) / n
            report.add(f"{what}: cost per test", f"{per_item * 1e6:.1f} µs",
                       f"({full}) − ({empty}), / 10,000")

        def per_test_ratio(a, b):
            return ratio_text(t.per_round(
                lambda m: (m[2 * a] - m[2 * a + 1]) / (m[2 * b] - m[2 * b + 1])))

        report.add("child process / one process, 2 workers, per test", per_test_ratio(1, 0),
                   "paired; target ≤ 1.10")
        report.add("child process / one process, --test-threads 1, per test",
                   per_test_ratio(3, 2), "paired; target ≤ 1.10")
        first = 2 * len(rows)
        report.add("one-test run in one process", f"{t.median(first) * 1e3:.2f} ms",
                   commands[first], spread(t.all(first)))
        report.add("one-test run in a child process", f"{t.median(first + 1) * 1e3:.2f} ms",
                   commands[first + 1], spread(t.all(first + 1)))
        report.add("start-up of the child process",
                   f"{median(t.per_round(lambda m: (m[first + 1] - m[first]) * 1e3)):.2f} ms",
                   "paired per round; target ≤ 2 ms")

    if wanted("process_per_test"):
        # A process per test (KALU_TEST_ISOLATION=test) on 1,000 trivial
        # tests, two at a time, against the floor of forking and waiting and
        # against one exec of the program per test through CTest.
        n = 1000
        kalu = prog("kalu_trivial_10000")
        selection = "many::t00"  # many::t00000 to many::t00999
        ctest = f"ctest --test-dir {shlex.quote(cmake_dir)} -j2 -R '^many::t00' > /dev/null"
        commands = [
            f"KALU_TEST_ISOLATION=test {two} {kalu} {selection} > /dev/null",
            f"KALU_TEST_ISOLATION=test {two} {kalu} --exact none > /dev/null",
            f"{prog('floor_fork')} {n} 2 > /dev/null",
            f"{prog('floor_fork')} 0 2 > /dev/null",
            ctest,
        ]
        t = Rounds(commands, args.rounds, args.runs)
        per_runner = (t.median(0) - t.median(1)) / n
        per_floor = (t.median(2) - t.median(3)) / n
        per_ctest = t.median(4) / n
        report.add("a process per test, 1,000 trivial tests, 2 at a time",
                   f"{t.median(0) * 1e3:.1f} ms", commands[0], spread(t.all(0)))
        report.add("a process per test: cost per test", f"{per_runner * 1e6:.0f} µs",
                   "(1,000 tests − none) / 1,000")
        report.add("floor: fork and wait, cost per item", f"{per_floor * 1e6:.0f} µs",
                   f"({commands[2]}) − ({commands[3]}), / 1,000")
        report.add("CTest route, 1,000 tests, -j2", f"{t.median(4) * 1e3:.0f} ms", ctest,
                   spread(t.all(4)))
        report.add("a process per test / fork floor, per test",
                   ratio_text(t.per_round(lambda m: (m[0] - m[1]) / (m[2] - m[3]))), "paired")
        report.add("CTest route / a process per test, per test",
                   ratio_text(t.per_round(lambda m: m[4] / (m[0] - m[1]))),
                   "paired; target ≥ 10")

    if wanted("gtest_front"):
        # The same GoogleTest sources, built against GoogleTest and against
        # the front: GoogleTest's one serial process, the front with two
        # workers, and for the fast tests the CTest route (a process per
        # test, two at a time).
        ctest = f"ctest --test-dir {shlex.quote(cmake_dir)} -j2 -R '^many[.]' > /dev/null"
        commands = [
            f"{prog('gtest_fast_1000')} > /dev/null",
            f"{two} {prog('front_fast_1000')} > /dev/null",
            ctest,
            f"{prog('gtest_cpu_200')} > /dev/null",
            f"{two} {prog('front_cpu_200')} > /dev/null",
        ]
        t = Rounds(commands, args.rounds, args.runs)
        for i, what in [(0, "GoogleTest, 1,000 fast tests, serial"),
                        (1, "front, 1,000 fast tests, 2 workers"),
                        (2, "CTest route of the GoogleTest build, 1,000 tests, -j2"),
                        (3, "GoogleTest, 200 tests of 5 ms, serial"),
                        (4, "front, 200 tests of 5 ms, 2 workers")]:
            report.add(what, f"{t.median(i) * 1e3:.1f} ms", commands[i], spread(t.all(i)))
        report.add("front / GoogleTest, 1,000 fast tests",
                   ratio_text(t.per_round(lambda m: m[1] / m[0])), "paired; target ≤ 0.6")
        report.add("front / CTest route, 1,000 fast tests",
                   ratio_text(t.per_round(lambda m: m[1] / m[2])), "paired; target ≤ 0.05")
        report.add("front / GoogleTest, 200 tests of 5 ms",
                   ratio_text(t.per_round(lambda m: m[4] / m[3])), "paired; target ≤ 0.6")

    if wanted("list"):
        commands = [f"{prog('kalu_trivial_10000')} --list > /dev/null",
                    f"{prog('gtest_trivial_10000')} --gtest_list_tests > /dev/null"]
        t = Rounds(commands, args.rounds, args.runs)
        report.add("runner --list, 10,000 tests", f"{t.median(0) * 1e3:.1f} ms", commands[0],
                   spread(t.all(0)))
        report.add("GoogleTest --gtest_list_tests, 10,000 tests", f"{t.median(1) * 1e3:.1f} ms",
                   commands[1], spread(t.all(1)))
        report.add("runner / GoogleTest, listing", ratio_text(t.per_round(lambda m: m[0] / m[1])),
                   "target ≤ 1")

    if wanted("memory"):
        programs = [
            ("runner, 10,000 tests", f"{two} {prog('kalu_trivial_10000')} > /dev/null"),
            ("runner, 100,000 tests", f"{two} {prog('kalu_trivial_100000')} > /dev/null"),
            ("runner, 10,000 tests, JUnit",
             f"KALU_TEST_EXPERIMENTAL=1 {two} {prog('kalu_trivial_10000')} -Z unstable-options "
             "--format junit > /dev/null"),
            ("runner, 100,000 tests, JUnit",
             f"KALU_TEST_EXPERIMENTAL=1 {two} {prog('kalu_trivial_100000')} -Z unstable-options "
             "--format junit > /dev/null"),
            ("GoogleTest, 10,000 tests", f"{prog('gtest_trivial_10000')} > /dev/null"),
            ("doctest, 10,000 tests", f"{prog('doctest_trivial_10000')} > /dev/null"),
            ("Catch2, 10,000 tests", f"{prog('catch2_trivial_10000')} > /dev/null"),
        ]
        peaks = [[] for _ in programs]
        for _ in range(max(1, args.rounds // 3)):
            for i, (_, c) in enumerate(programs):
                peaks[i] += [s[2] for s in gnu_time(c, 1)]
        for i, (what, c) in enumerate(programs):
            report.add(f"peak memory, {what}", f"{median(peaks[i]) / 1024:.1f} MiB",
                       f"/usr/bin/time -f %M sh -c '{c}'")
        for base, what in [(0, "Pretty"), (2, "JUnit")]:
            per_test = (median(peaks[base + 1]) - median(peaks[base])) * 1024 / 90000
            report.add(f"runner, {what}: peak memory per additional test",
                       f"{per_test:.0f} bytes", "(100,000 tests − 10,000 tests) / 90,000")

    if wanted("cpu"):
        serial = f"KALU_TEST_THREADS=1 {prog('kalu_cpu_200')} > /dev/null"
        walls_of = [
            ("runner, 2 workers", f"{two} {prog('kalu_cpu_200')} > /dev/null"),
            ("GoogleTest, two shards side by side",
             "sh -c 'GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=0 "
             f"{prog('gtest_cpu_200')} > /dev/null & GTEST_TOTAL_SHARDS=2 "
             f"GTEST_SHARD_INDEX=1 {prog('gtest_cpu_200')} > /dev/null; wait'"),
            ("GoogleTest, one process", f"{prog('gtest_cpu_200')} > /dev/null"),
            ("doctest", f"{prog('doctest_cpu_200')} > /dev/null"),
            ("Catch2", f"{prog('catch2_cpu_200')} > /dev/null"),
            # The floor: one thread per test, two at a time, running the same loop.
            ("floor program, 200 threads running the same loop",
             f"{prog('floor')} 200 {args.cpu_iterations} > /dev/null"),
        ]
        # Per round: the serial CPU time, then the wall times.
        cpu_rounds = []
        wall_rounds = []
        for _ in range(args.rounds):
            cpu_rounds.append([s[1] for s in gnu_time(serial, args.runs)])
            wall_rounds.append(hyperfine([c for _, c in walls_of], args.runs))
        cpu = [c for r in cpu_rounds for c in r]
        report.add("200 tests of ~5 ms: serial CPU time (user + system)",
                   f"{median(cpu) * 1e3:.0f} ms", f"/usr/bin/time -f '%U %S' sh -c '{serial}'",
                   spread(cpu))
        for i, (what, command) in enumerate(walls_of):
            walls = [t for r in wall_rounds for t in r[i]]
            report.add(f"{what}, wall", f"{median(walls) * 1e3:.0f} ms", command, spread(walls))
            report.add(f"{what}: wall / ideal (half the serial CPU time)",
                       ratio_text([median(w[i]) / (median(c) / 2)
                                   for c, w in zip(cpu_rounds, wall_rounds)]),
                       "paired per round; target for the runner ≤ 1.04")

    if wanted("startup"):
        # The same one-name lookup in a program of 100,000 registrations and
        # in one of a single registration: what starting costs per registration;
        # then the same 100,000 tests self-registered from ten files.
        big = prog("kalu_registrations_100000")
        small = prog("kalu_registrations_1")
        macros = prog("kalu_macros_registrations_100000")
        commands = [f"{big} --exact many::t50000 > /dev/null",
                    f"{small} --exact many::t00000 > /dev/null",
                    f"{macros} --exact many::t50000 > /dev/null"]
        t = Rounds(commands, args.rounds, args.runs)
        report.add("--exact NAME among 100,000 registrations", f"{t.median(0) * 1e3:.2f} ms",
                   commands[0], spread(t.all(0)))
        report.add("--exact NAME among 1 registration", f"{t.median(1) * 1e3:.2f} ms",
                   commands[1], spread(t.all(1)))
        report.add("100,000 / 1 registration", ratio_text(t.per_round(lambda m: m[0] / m[1])),
                   "paired; target ≤ 1.2")
        report.add("--exact NAME among 100,000 self-registered tests",
                   f"{t.median(2) * 1e3:.2f} ms", commands[2], spread(t.all(2)))
        report.add("100,000 self-registered / 100,000 in a constant list",
                   ratio_text(t.per_round(lambda m: m[2] / m[0])), "paired; target ≤ 2")

    if wanted("filters"):
        # Exact filters that name no registration: each is looked up in full
        # and nothing runs, so 1,000 filters against one shows the cost of a
        # lookup (the command line included).
        counts = sorted(int(f.rsplit("_", 1)[1]) for f in os.listdir(bin_dir)
                        if f.startswith("kalu_registrations_") and not f.endswith("_1"))
        for n in counts:
            width = max(5, len(str(n - 1)))
            names = [f"many::t{(i * 7919) % n:0{width}d}x" for i in range(1000)]
            program = prog(f"kalu_registrations_{n}")
            commands = [f"{program} --exact {names[0]} > /dev/null",
                        f"{program} --exact {' '.join(names)} > /dev/null"]
            t = Rounds(commands, args.rounds, args.runs)
            per_filter = (t.median(1) - t.median(0)) / 999
            report.add(f"{n:,} registrations, 1 exact filter", f"{t.median(0) * 1e3:.2f} ms",
                       commands[0], spread(t.all(0)))
            report.add(f"{n:,} registrations, 1,000 exact filters",
                       f"{t.median(1) * 1e3:.2f} ms",
                       f"{program} --exact many::t{0:0{width}d}x ... (1,000 names) > /dev/null",
                       spread(t.all(1)))
            report.add(f"{n:,} registrations: cost per filter", f"{per_filter * 1e6:.2f} µs",
                       "from the two rows above")

    if wanted("build"):
        builds = []
        for name in ["kalu_trivial_10000", "gtest_trivial_10000", "doctest_trivial_10000",
                     "catch2_trivial_10000"]:
            source = shlex.quote(os.path.join(gen_dir, name + ".cpp"))
            command = f"{pin}cmake --build {shlex.quote(cmake_dir)} --target {name}"
            t = hyperfine([command], max(args.rounds, 3), prepare=f"touch {source}", warmup=0)[0]
            builds.append(median(t))
            report.add(f"build of {name} (compile and link)", f"{median(t):.1f} s",
                       f"touch {name}.cpp; {command}", spread(t) if len(t) >= 3 else None)
        for i, name in [(1, "GoogleTest"), (2, "doctest"), (3, "Catch2")]:
            report.add(f"runner / {name}, build", f"{builds[0] / builds[i]:.2f}", "")

    if wanted("build_cpu"):
        # CPU time (user + system) of rebuilding one 10,000-test file, compile
        # and link, for the runner's macros and for doctest, measured in
        # alternating rounds: CPU time moves far less with the machine's load
        # than wall time does. Pairs: empty tests, and one check per test.
        pairs = [("empty tests", "kalu_macros_trivial_10000", "doctest_trivial_10000"),
                 ("one check per test", "kalu_macros_checks_10000", "doctest_checks_10000")]

        def command_of(name):
            return f"{pin}cmake --build {shlex.quote(cmake_dir)} --target {name}"

        for what, kalu, doctest in pairs:
            # Built once first, so that every timed build compiles one file
            # and links one program.
            for name in (kalu, doctest):
                subprocess.run(command_of(name), shell=True, check=True, stdout=DEVNULL)
            samples = {kalu: [], doctest: []}
            for _ in range(args.rounds):
                for name in (kalu, doctest):
                    os.utime(os.path.join(gen_dir, name + ".cpp"))
                    samples[name] += gnu_time(command_of(name), 1)
            for name in (kalu, doctest):
                cpu = [s[1] for s in samples[name]]
                peak = median([s[2] for s in samples[name]]) / 1024
                report.add(f"build of {name}, {what}: CPU time (user + system)",
                           f"{median(cpu):.2f} s, peak {peak:.0f} MiB",
                           f"touch {name}.cpp; /usr/bin/time -f '%U %S %M' {command_of(name)}",
                           spread(cpu) if len(cpu) >= 3 else None)
            report.add(f"runner / doctest, build CPU time, {what}",
                       ratio_text([k[1] / d[1] for k, d in zip(samples[kalu], samples[doctest])]),
                       "paired per round; target < 1")

    report.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
