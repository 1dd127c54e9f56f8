#!/usr/bin/env python3
"""Measures the comparison programs built by run.sh and prints the table of
docs/performance.md, every figure with the command that produced it.

Wall times come from hyperfine, CPU times and peak memory from
/usr/bin/time. Each figure is a median. Programs that are compared are
measured in alternating rounds, so that a change in the machine's load hits
both sides alike.

Usage: measure.py BUILD_DIR [--rounds R] [--runs N] [--only NAME ...]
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
                "--export-json", out.name]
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

    if wanted("per_test"):
        # Marginal cost per item: (time of N items - time of none) / N.
        n = 10000
        commands = [
            f"{prog('floor')} {n} > /dev/null",
            f"{prog('floor')} 0 > /dev/null",
            f"{two} {prog('kalu_trivial_10000')} > /dev/null",
            f"{two} {prog('kalu_trivial_10000')} --exact none > /dev/null",
            f"{prog('gtest_trivial_10000')} > /dev/null",
        ]
        t = Rounds(commands, args.rounds, args.runs)
        for i, what in enumerate(["floor program, 10,000 items", "floor program, no item",
                                  "runner, 10,000 tests, 2 workers, Pretty",
                                  "runner, same program, no test selected",
                                  "GoogleTest, 10,000 tests"]):
            report.add(what, f"{t.median(i) * 1e3:.1f} ms", commands[i], spread(t.all(i)))
        floor_item = (t.median(0) - t.median(1)) / n
        kalu_item = (t.median(2) - t.median(3)) / n
        report.add("floor: cost per item", f"{floor_item * 1e6:.1f} µs", "from the rows above")
        report.add("runner: cost per test", f"{kalu_item * 1e6:.1f} µs", "from the rows above")
        ratios = t.per_round(lambda m: (m[2] - m[3]) / (m[0] - m[1]))
        report.add("runner / floor per item", ratio_text(ratios), "target ≤ 1.25")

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
        commands = [f"{two} {prog('kalu_trivial_10000')} > /dev/null",
                    f"{prog('gtest_trivial_10000')} > /dev/null"]
        peaks = [[], []]
        for _ in range(args.rounds):
            for i, c in enumerate(commands):
                peaks[i] += [s[2] for s in gnu_time(c, args.runs)]
        for i, what in enumerate(["runner peak memory, 10,000 tests",
                                  "GoogleTest peak memory, 10,000 tests"]):
            report.add(what, f"{median(peaks[i]) / 1024:.1f} MiB",
                       f"/usr/bin/time -f %M sh -c '{commands[i]}'")

    if wanted("cpu"):
        serial = f"KALU_TEST_THREADS=1 {prog('kalu_cpu_200')} > /dev/null"
        parallel = f"{two} {prog('kalu_cpu_200')} > /dev/null"
        shards = ("sh -c 'GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=0 "
                  f"{prog('gtest_cpu_200')} > /dev/null & GTEST_TOTAL_SHARDS=2 "
                  f"GTEST_SHARD_INDEX=1 {prog('gtest_cpu_200')} > /dev/null; wait'")
        # The floor: one thread per test, two at a time, running the same loop.
        floor = f"{prog('floor')} 200 {args.cpu_iterations} > /dev/null"
        # Per round: the serial CPU time, then the parallel runs.
        cpu_rounds = []
        wall_rounds = []
        for _ in range(args.rounds):
            cpu_rounds.append([s[1] for s in gnu_time(serial, args.runs)])
            wall_rounds.append(hyperfine([parallel, shards, floor], args.runs))
        cpu = [c for r in cpu_rounds for c in r]
        walls = [[t for r in wall_rounds for t in r[i]] for i in range(3)]
        report.add("200 tests of ~5 ms: serial CPU time (user + system)",
                   f"{median(cpu) * 1e3:.0f} ms", f"/usr/bin/time -f '%U %S' sh -c '{serial}'",
                   spread(cpu))
        report.add("runner, 2 workers, wall", f"{median(walls[0]) * 1e3:.0f} ms", parallel,
                   spread(walls[0]))
        report.add("GoogleTest, two shards side by side, wall",
                   f"{median(walls[1]) * 1e3:.0f} ms", shards, spread(walls[1]))
        report.add("floor program, 200 threads running the same loop, wall",
                   f"{median(walls[2]) * 1e3:.0f} ms", floor, spread(walls[2]))
        report.add("runner wall / half the serial CPU",
                   ratio_text([median(w[0]) / (median(c) / 2)
                               for c, w in zip(cpu_rounds, wall_rounds)]), "target ≤ 1.1")
        report.add("runner / GoogleTest shards",
                   ratio_text([median(w[0]) / median(w[1]) for w in wall_rounds]), "target ≤ 1")
        report.add("floor program / GoogleTest shards",
                   ratio_text([median(w[2]) / median(w[1]) for w in wall_rounds]),
                   "what the design allows")

    if wanted("filters"):
        # Exact filters that name no registration: each is looked up in full
        # and nothing runs, so 1,000 filters against one shows the cost of a
        # lookup (the command line included).
        counts = sorted(int(f.rsplit("_", 1)[1]) for f in os.listdir(bin_dir)
                        if f.startswith("kalu_registrations_"))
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

    if wanted("startup"):
        # Start-up with self-registered tests against the constant list: the
        # same registrations, one exact filter that selects one test, so the
        # run itself is one test in both.
        counts = sorted(int(f.rsplit("_", 1)[1]) for f in os.listdir(bin_dir)
                        if f.startswith("kalu_macros_registrations_"))
        for n in counts:
            width = max(5, len(str(n - 1)))
            name = f"many::t{n // 2:0{width}d}"
            commands = [f"{prog(f'kalu_macros_registrations_{n}')} --exact {name} > /dev/null",
                        f"{prog(f'kalu_registrations_{n}')} --exact {name} > /dev/null"]
            t = Rounds(commands, args.rounds, args.runs)
            report.add(f"{n:,} self-registered tests (10 files), one exact filter",
                       f"{t.median(0) * 1e3:.2f} ms", commands[0], spread(t.all(0)))
            report.add(f"{n:,} constant registrations, one exact filter",
                       f"{t.median(1) * 1e3:.2f} ms", commands[1], spread(t.all(1)))
            report.add(f"{n:,}: self-registered / constant start-up",
                       ratio_text(t.per_round(lambda m: m[0] / m[1])), "target ≤ 2")

    if wanted("build"):
        builds = {}
        names = ["kalu_trivial_10000", "kalu_macros_trivial_10000", "gtest_trivial_10000"]
        if os.path.exists(os.path.join(bin_dir, "doctest_trivial_10000")):
            names.append("doctest_trivial_10000")
        for name in names:
            source = shlex.quote(os.path.join(gen_dir, name + ".cpp"))
            command = f"cmake --build {shlex.quote(cmake_dir)} --target {name}"
            t = hyperfine([command], max(args.rounds, 3), prepare=f"touch {source}", warmup=0)[0]
            builds[name] = median(t)
            report.add(f"build of {name} (compile and link)", f"{median(t):.1f} s",
                       f"touch {name}.cpp; {command}", spread(t) if len(t) >= 3 else None)
        for ours in ["kalu_trivial_10000", "kalu_macros_trivial_10000"]:
            for theirs in ["gtest_trivial_10000", "doctest_trivial_10000"]:
                if theirs in builds:
                    report.add(f"build: {ours} / {theirs}",
                               f"{builds[ours] / builds[theirs]:.2f}", "target < 1")

    report.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
