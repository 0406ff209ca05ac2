#!/usr/bin/env python3
"""The run command's summary line: the rate of packets handled since the
last summary, from the counts the status pages give, also across a link
restart that cleared the count."""
import os
import re
import subprocess
import sys
import unittest

DISPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_display.sh")


def summary(last_handled, handled, seconds):
    """The summary line show_summary prints `seconds` after one that saw
    `last_handled` packets, now that the page says `handled`."""
    script = (
        'source "$1"; root=/nonexistent; page_state=INIT; page_errors=0; page_depth=0; page_dac=32768; '
        'summary_handled=$2; summary_at=0; page_handled=$3; show_summary $4'
    )
    out = subprocess.run(
        ["bash", "-c", script, "display", DISPLAY, str(last_handled), str(handled), str(seconds * 1000000)],
        check=True, capture_output=True, text=True).stdout
    return re.search(r"INIT: (\S+) packets/s", out).group(1)


class SummaryRate(unittest.TestCase):
    def test_rates(self):
        cases = [
            ("steady", 1000, 1217, 10, "21.7"),
            ("none handled", 1000, 1000, 10, "0.0"),
            ("the count cleared by a link restart", 2500, 43, 10, "4.3"),
            ("cleared and nothing handled since", 2500, 0, 10, "0.0"),
        ]
        for name, last, now, seconds, rate in cases:
            with self.subTest(name):
                self.assertEqual(summary(last, now, seconds), rate)


if __name__ == "__main__":
    sys.exit(unittest.main())
