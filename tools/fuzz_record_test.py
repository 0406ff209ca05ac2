#!/usr/bin/env python3
"""The recorded fuzz table: a run of some targets replaces their rows only."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_record  # noqa: E402

OLD_TABLE = """# Fuzzing

- Date: 2026-12-15 09:56 UTC

| target | inputs | inputs a second | coverage | corpus (inputs/bytes) | findings | result |
|---|---|---|---|---|---|---|
| `a_fuzzer` | 10 | 1 | 5 | 3/1Kb | 0 | clean |
| `b_fuzzer` | 20 | 2 | 6 | 4/2Kb | 0 | clean |
"""


class FuzzRecord(unittest.TestCase):
    def record(self, before, run, rows):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fuzzing.md")
            if before is not None:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(before)
            self.assertEqual(fuzz_record.main(["fuzz_record.py", path, run] + rows), 0)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            return text, fuzz_record.read_doc(path)

    def test_runs_replace_only_their_targets_rows(self):
        cases = [
            # (doc before, rows of the run, rows after, runs after)
            (None, ["a_fuzzer|10|1|5|3/1Kb|0|clean"],
             {"a_fuzzer": ["10", "1", "5", "3/1Kb", "0", "clean", "1"]}, {1: "R"}),
            # A table from before runs were named: its rows wait for a run.
            (OLD_TABLE, ["b_fuzzer|99|9||7/3Kb|1|FAILED"],
             {"a_fuzzer": ["10", "1", "5", "3/1Kb", "0", "clean", "-"],
              "b_fuzzer": ["99", "9", "-", "7/3Kb", "1", "FAILED", "1"]}, {1: "R"}),
        ]
        for before, rows, want_rows, want_runs in cases:
            with self.subTest(before=before is not None, rows=rows):
                _, (got_rows, got_runs) = self.record(before, "R", rows)
                self.assertEqual(got_rows, want_rows)
                self.assertEqual(got_runs, want_runs)

    def test_a_run_no_row_names_leaves_and_the_rest_are_numbered_from_one(self):
        text, _ = self.record(None, "first", ["a_fuzzer|1|1|1|1/1b|0|clean", "b_fuzzer|2|2|2|2/2b|0|clean"])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fuzzing.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            fuzz_record.main(["x", path, "second", "a_fuzzer|3|3|3|3/3b|0|clean"])
            fuzz_record.main(["x", path, "third", "b_fuzzer|4|4|4|4/4b|0|clean"])
            rows, runs = fuzz_record.read_doc(path)
            with open(path, encoding="utf-8") as f:
                written = f.read()
        self.assertEqual(runs, {1: "second", 2: "third"})
        self.assertEqual(rows["a_fuzzer"][6], "1")
        self.assertEqual(rows["b_fuzzer"][6], "2")
        # The table keeps its order and reads as markdown: one header, rows, then the runs.
        self.assertLess(written.index("`a_fuzzer`"), written.index("`b_fuzzer`"))
        self.assertLess(written.index("`b_fuzzer`"), written.index("## Runs"))
        self.assertEqual(written.count("| target |"), 1)

    def test_a_malformed_row_is_refused_and_the_doc_left_as_it_was(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fuzzing.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(OLD_TABLE)
            with self.assertRaises(ValueError):
                fuzz_record.main(["x", path, "R", "a_fuzzer|1|2"])
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), OLD_TABLE)


if __name__ == "__main__":
    unittest.main()
