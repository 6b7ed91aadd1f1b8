#!/usr/bin/env python3
"""A real-time `quellaris run` beside cyclictest, alternated under the same load.

Each round measures, one after the other and in alternating order, a run of the simulated
instrument at the period (16000 samples) and `cyclictest -m -p 50` at the same interval for
as many wake-ups; with --pair also two runs at once on two instruments of their own, beside
`cyclictest -t 2` (two waiting threads at the same priority). The load is a number of busy
loops started here and stopped here by their PIDs. Because both sides are measured in the same
minute under the same load, the comparison holds on any machine.

Late means more than one period after the nominal time, as the run's summary counts it: for
0.1 ms that is cyclictest's usual 100 us, for 1 ms it is 1000 us (a sample is late when the
next one is due). The max is the largest lateness (run) or wake-up latency (cyclictest).

The two count a stall differently. The run counts samples: a stall of L us late at period P
makes about L/P samples late, all those due meanwhile. cyclictest counts wake-ups, and after
a late one it skips the periods it missed, so the same stall is one late wake-up. The
"periods" column counts cyclictest's stalls as the run would (L // P periods for a wake-up
L us late): the like-for-like figure.

A run keeps its CPU busy for the whole run by design: it converts all through each period and
averages what it converted, sleeping only the short share that keeps the kernel from throttling
it. cyclictest sleeps between wake-ups, so beside the same busy loops one CPU more is idle while
it measures. On a virtual machine whose host gives it fewer CPUs than it has, that one CPU decides
whether the host stops a busy virtual CPU now and then (for about 1.2 ms at a time here). So each
round also measures cyclictest with one more busy loop for each run ("busy+"): as many CPUs busy as
during the run, the like-for-like anchor. The goal is judged against both.

Real time needs root or CAP_SYS_NICE; cyclictest comes from Debian's rt-tests (`make bench`
installs it).
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_SAMPLES = 16000
GOAL_LATE_FRACTION = 0.0002  # 0.02 %
GOAL_MAX_RATIO = 2.0


def start_load(count):
    """Busy loops of a shell builtin each, so each PID is the loop itself."""
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(count)]


def stop_load(loops):
    for loop in loops:
        loop.kill()
    for loop in loops:
        loop.wait()


class Instrument:
    """A simulated instrument and a user of its own: state, home, settings and journal in a temp folder."""

    def __init__(self, root, name):
        self.dir = os.path.join(root, name)
        for sub in ("inst", "home", "state", "config", "runtime", "data", "work"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700, exist_ok=True)
        self.env = dict(os.environ)
        self.env.pop("QUELLARIS_REALTIME", None)
        self.env.pop("QUELLARIS_INSTRUMENT", None)
        self.env.update(
            HOME=os.path.join(self.dir, "home"),
            XDG_STATE_HOME=os.path.join(self.dir, "state"),
            XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
            XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"),
            XDG_DATA_HOME=os.path.join(self.dir, "data"),
            QUELLARIS_INSTRUMENT_DIR=os.path.join(self.dir, "inst"),
        )

    def start_run(self, binary, period_ms):
        seconds = period_ms * MAX_SAMPLES / 1000.0
        command = [binary, "run", "--txt", os.path.join(self.dir, "work", "out.txt"), "--overwrite",
                   "--period-ms", str(period_ms), "--time-max", f"{seconds:g} s", "--realtime", "on"]
        return subprocess.Popen(command, cwd=os.path.join(self.dir, "work"), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def run_summary(process):
    out, err = process.communicate()
    fields = {}
    for line in out.splitlines():
        name, _, value = line.partition(": ")
        fields[name] = value
    if "samples" not in fields or "lateness" not in fields:
        sys.exit(f"quellaris run gave no summary (exit {process.returncode}):\n{out}{err}")
    if not fields.get("real-time", "").startswith("granted"):
        sys.exit(f"quellaris run had no real time: {fields.get('real-time')}")
    maximum = re.search(r"max ([0-9.]+) us", fields["lateness"])
    return {"count": int(fields["samples"]),
            "late": int(fields["late samples"].split()[0]),
            "max_us": float(maximum.group(1))}


def cyclictest(interval_us, threshold_us, threads):
    loops = MAX_SAMPLES + 1
    buckets = 20000  # us: a wake-up later than 20 ms counts as an overflow
    command = ["cyclictest", "-m", "-p", "50", "-i", str(interval_us), "-l", str(loops), "-q",
               "-h", str(buckets)]
    if threads > 1:
        command += ["-t", str(threads), "-d", "0"]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    late = [0] * threads
    overrun = [0] * threads
    results = []
    for line in out.splitlines():
        if line.startswith("#"):
            name, _, values = line[1:].partition(":")
            numbers = [int(v) for v in values.split()]
            if name.strip() == "Max Latencies":
                maxima = numbers
            elif name.strip() == "Total":
                totals = numbers
            elif name.strip() == "Histogram Overflows":
                overflows = numbers
            continue
        columns = line.split()
        if len(columns) == threads + 1 and int(columns[0]) > threshold_us:
            for t in range(threads):
                late[t] += int(columns[t + 1])
                overrun[t] += int(columns[t + 1]) * (int(columns[0]) // interval_us)
    for t in range(threads):
        overrun[t] += overflows[t] * (buckets // interval_us)
        results.append({"count": totals[t], "late": late[t] + overflows[t], "max_us": float(maxima[t]),
                        "overrun": overrun[t]})
    return results


def worst(results):
    """The worse of several measured at once: the higher late count, the higher max."""
    return {"count": min(r["count"] for r in results), "late": max(r["late"] for r in results),
            "max_us": max(r["max_us"] for r in results), "overrun": max(r.get("overrun", 0) for r in results)}


def pct(result, key="late"):
    return 100.0 * result[key] / result["count"]


def meets(ours, anchor):
    return ours["late"] / ours["count"] <= GOAL_LATE_FRACTION and ours["max_us"] <= GOAL_MAX_RATIO * anchor["max_us"]


def measure_round(binary, instruments, period_ms, pair, ours_first):
    """The run(s), cyclictest beside the same load, and cyclictest with one busy loop more per run."""
    interval = round(period_ms * 1000)
    threshold = interval
    threads = 2 if pair else 1

    def ours():
        used = instruments[:threads]
        processes = [inst.start_run(binary, period_ms) for inst in used]
        return [run_summary(p) for p in processes]

    def anchor():
        return cyclictest(interval, threshold, threads)

    def anchor_as_busy():
        extra = start_load(threads)
        try:
            return cyclictest(interval, threshold, threads)
        finally:
            stop_load(extra)

    if ours_first:
        a = ours()
        b = anchor()
        c = anchor_as_busy()
    else:
        c = anchor_as_busy()
        b = anchor()
        a = ours()
    return a, b, c


def describe(result, overrun=False):
    text = f"{pct(result):7.3f} %"
    if overrun:
        text += f" {pct(result, 'overrun'):7.3f} %"
    return text + f" {result['max_us']:8.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quellaris", default=os.environ.get("QUELLARIS", ""),
                        help="the program (default: build/bin/quellaris beside bench/)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--periods", default="0.1,1", help="periods in ms, comma-separated")
    parser.add_argument("--load", type=int, default=14, help="busy loops beside the measurements")
    parser.add_argument("--pair", choices=("no", "also", "only"), default="also",
                        help="also measure two runs at once (on two instruments)")
    args = parser.parse_args()

    # Absolute, because each run starts in a work folder of its own.
    binary = os.path.abspath(args.quellaris or os.path.join(HERE, "..", "build", "bin", "quellaris"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary} (build it, or give --quellaris)")
    if shutil.which("cyclictest") is None:
        sys.exit("cyclictest is missing: apt-get install rt-tests (make bench installs it)")
    periods = [float(p) for p in args.periods.split(",")]
    cases = []
    for period in periods:
        if args.pair != "only":
            cases.append((period, False))
        if args.pair != "no":
            cases.append((period, True))

    # A plain kill still stops the busy loops and removes the folder (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    signal.signal(signal.SIGINT, signal.default_int_handler)
    root = tempfile.mkdtemp(prefix="pacing-bench-")
    instruments = [Instrument(root, "a"), Instrument(root, "b")]
    loops = start_load(args.load)
    table = {case: [] for case in cases}
    try:
        time.sleep(0.5)
        print(f"# {os.cpu_count()} CPUs, {args.load} busy loops, {args.rounds} rounds, "
              f"kernel {os.uname().release}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
        print("# late: more than one period after its time; max in us; pair: the worse of two at once")
        print("# cyclictest: beside the same load; busy+: with one busy loop more per run; goal: against each")
        print(f"# {'case':<12} {'round':>5}   {'run late':>9} {'max':>8}   {'cyclictest':>9} {'periods':>9} "
              f"{'max':>8}   {'busy+':>9} {'periods':>9} {'max':>8}   goal")
        for r in range(args.rounds):
            for case in cases:
                period, pair = case
                ours, anchor, busy = measure_round(binary, instruments, period, pair, ours_first=(r % 2 == 0))
                ours_w, anchor_w, busy_w = worst(ours), worst(anchor), worst(busy)
                table[case].append((ours_w, anchor_w, busy_w))
                name = f"{period:g} ms" + (" pair" if pair else "")
                verdict = "/".join("met" if meets(ours_w, a) else "MISSED" for a in (anchor_w, busy_w))
                print(f"  {name:<12} {r + 1:>5}   {describe(ours_w)}   {describe(anchor_w, True)}   "
                      f"{describe(busy_w, True)}   {verdict}", flush=True)
    finally:
        stop_load(loops)
        shutil.rmtree(root, ignore_errors=True)

    def span(values, fmt):
        return f"{fmt.format(min(values))} / {fmt.format(statistics.median(values))}"

    print("# summary: min / median over the rounds; met: rounds meeting the goal against each anchor")
    print(f"# {'case':<12} {'run late %':>15} {'run max us':>13}   {'anchor':<10} {'late %':>15} "
          f"{'periods %':>15} {'max us':>13}  met")
    for case, rows in table.items():
        period, pair = case
        name = f"{period:g} ms" + (" pair" if pair else "")
        ours_late = span([pct(row[0]) for row in rows], "{:.3f}")
        ours_max = span([row[0]["max_us"] for row in rows], "{:.0f}")
        for column, anchor_name in ((1, "cyclictest"), (2, "busy+")):
            anchors = [row[column] for row in rows]
            met = sum(meets(row[0], row[column]) for row in rows)
            print(f"  {name:<12} {ours_late:>15} {ours_max:>13}   {anchor_name:<10} "
                  f"{span([pct(a) for a in anchors], '{:.3f}'):>15} "
                  f"{span([pct(a, 'overrun') for a in anchors], '{:.3f}'):>15} "
                  f"{span([a['max_us'] for a in anchors], '{:.0f}'):>13}  {met}/{len(rows)}")
            name, ours_late, ours_max = "", "", ""


if __name__ == "__main__":
    main()
