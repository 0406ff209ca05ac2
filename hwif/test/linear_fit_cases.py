#!/usr/bin/python3
"""Writes linear_fit_cases.inc: point sets and the line numpy.polyfit fits
through them, as the oracle of linear_fit_test.cpp.

Run once from this folder with the distribution's python3 and python3-numpy
(/usr/bin/python3 linear_fit_cases.py); the output is
checked in, so the test needs no Python. The random sets use a fixed seed.
"""
import numpy as np

PERIOD = 4643900.0  # 50 MHz counts between clock packets

def clock_packets(rng, n, first_count, jitter_counts, start_time, period=PERIOD):
    x = np.arange(n, dtype=np.float64) + first_count
    y = start_time + period * (x - first_count) + rng.normal(0.0, jitter_counts, n)
    return x, np.round(y)

def main():
    rng = np.random.default_rng(20261214)
    cases = []
    cases.append(("two points", np.array([0.0, 4.0]), np.array([10.0, 30.0])))
    x = np.arange(10, dtype=np.float64)
    cases.append(("ten points on y = 7 + 3x", x, 7.0 + 3.0 * x))
    cases.append(("noisy line with a negative intercept", np.arange(3, 40, dtype=np.float64),
                  np.round(10.0 * np.arange(3, 40) - 27.0 + rng.normal(0.0, 2.0, 37))))
    cases.append(("a 32-packet window, 100 us jitter", *clock_packets(rng, 32, 0, 5000.0, 1000000.0)))
    cases.append(("a 128-packet synchronisation, 1 ms jitter", *clock_packets(rng, 128, 0, 50000.0, 1000000.0)))
    cases.append(("a 512-packet burst", *clock_packets(rng, 512, 0, 5000.0, 1000000.0)))
    cases.append(("unevenly spaced counts", np.array([0.0, 1.0, 5.0, 6.0, 20.0, 21.0, 50.0]),
                  np.array([100.0, 4644010.0, 23219600.0, 27863300.0, 92878050.0, 97521800.0, 232195100.0])))

    for name, xs, ys in cases:
        assert (xs >= 0).all() and (ys >= 0).all(), name
    out = ["// Written by linear_fit_cases.py with numpy %s: do not edit." % np.__version__,
           "// {name, points, {x...}, {y...}, intercept, slope, variance}"]
    for name, xs, ys in cases:
        (slope, intercept), residuals, _, _, _ = np.polyfit(xs, ys, 1, full=True)
        n = len(xs)
        rss = float(residuals[0]) if len(residuals) else 0.0
        variance = rss / (n - 2) if n > 2 else 0.0
        out.append("{\"%s\", %d," % (name, n))
        out.append(" {" + ", ".join("%du" % int(v) for v in xs) + "},")
        out.append(" {" + ", ".join("%du" % int(v) for v in ys) + "},")
        out.append(" %.17g, %.17g, %.17g}," % (intercept, slope, variance))
    with open("linear_fit_cases.inc", "w") as f:
        f.write("\n".join(out) + "\n")

if __name__ == "__main__":
    main()
