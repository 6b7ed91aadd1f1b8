#!/usr/bin/python3
"""The CSV export as other tools read it: numpy and pandas (round-trip parser) give back exactly
the stored doubles, pandas' default parser values that round to them; the command chooses CSV by
the name's ending or --format. Usage: csv_readback.py QUELLARIS FIXTURE.qls"""
import math
import os
import subprocess
import sys
import tempfile

import numpy
import pandas


def exact_values(path):
    """The numbers as written, each read the correctly rounded way (Python's float)."""
    rows = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[0] == "time_s,current_A", lines[0]
    for line in lines[1:]:
        if not line or line.startswith("#"):
            continue
        t, i = line.split(",")
        rows.append((float(t), float(i)))
    return rows


def check(path):
    exact = exact_values(path)
    assert exact, "no samples in " + path
    loaded = numpy.loadtxt(path, delimiter=",", comments="#", skiprows=1, ndmin=2)
    assert loaded.shape == (len(exact), 2), loaded.shape
    exact_pairs = [(t, i) for t, i in exact]
    for row, (t, i) in zip(loaded, exact_pairs):
        assert row[0] == t and row[1] == i, (row, t, i)
    frame = pandas.read_csv(path, comment="#", float_precision="round_trip")
    assert list(frame.columns) == ["time_s", "current_A"], list(frame.columns)
    for (t, i), a, b in zip(exact_pairs, frame["time_s"], frame["current_A"]):
        assert a == t and b == i, (a, b, t, i)
    # pandas' fast parser may miss the last bit of a double; a stored value has 39 bits, so a
    # few units of the double's last place still round to it.
    fast = pandas.read_csv(path, comment="#")
    for (t, i), a, b in zip(exact_pairs, fast["time_s"], fast["current_A"]):
        assert abs(a - t) <= 4 * math.ulp(t) and abs(b - i) <= 4 * math.ulp(i), (a, b, t, i)
    return len(exact)


def main():
    quellaris, fixture = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="quellaris-csv-") as work:
        env = dict(os.environ, HOME=work, XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), QUELLARIS_REALTIME="off",
                   QUELLARIS_INSTRUMENT_DIR=os.path.join(work, "instrument"))
        env.pop("QUELLARIS_INSTRUMENT", None)

        def quel(*args):
            return subprocess.run([quellaris, *args], cwd=work, env=env, capture_output=True, text=True)

        # A run at 0.1 ms: times ten thousand apart from each other, which three decimals could not hold.
        made = quel("run", "--out", "fast.qls", "--period-ms", "0.1", "--time-max", "50 ms")
        assert made.returncode in (0, 4), made.stderr
        for source, expected in ((fixture, 2), (os.path.join(work, "fast.qls"), 501)):
            done = quel("export", source, "out.csv")
            assert done.returncode == 0, done.stderr
            assert check(os.path.join(work, "out.csv")) == expected
        # The fixture's two samples are the Real48s of 0 s, 0.25 uA and 0.01 s, -0.5 uA: these
        # doubles, to the last bit, and no shorter text of them.
        quel("export", fixture, "out.csv")
        assert exact_values(os.path.join(work, "out.csv")) == [
            (0.0, 2.4999999999981634e-07), (1.0000000000005116e-02, -4.999999999996327e-07)]

        # The ending in any case, or --format, chooses; the text export stays as it was.
        assert quel("export", fixture, "OUT.CSV").returncode == 0
        assert open(os.path.join(work, "OUT.CSV"), encoding="utf-8").readline() == "time_s,current_A\n"
        assert quel("export", fixture, "named.txt", "--format", "csv").returncode == 0
        assert open(os.path.join(work, "named.txt"), encoding="utf-8").readline() == "time_s,current_A\n"
        assert quel("export", "--format", "text", fixture, "plain.csv").returncode == 0
        assert open(os.path.join(work, "plain.csv"), "rb").readline() == b"Quellaris\r\n"
        refused = quel("export", fixture, "x.csv", "--format", "xml")
        assert refused.returncode == 2 and "csv or text" in refused.stderr, refused.stderr
        assert not os.path.exists(os.path.join(work, "x.csv"))
    print("csv readback: numpy and pandas read every value back")


if __name__ == "__main__":
    main()
