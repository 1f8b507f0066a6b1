# SPDX-License-Identifier: MIT
"""A table of cases run one after the other inside a test's time limit, each in a case of its
own that is cleaned up after it, also when it fails, with a line printed for each."""

import shutil
import time


def run_cases(cases, make_case, time_limit, case_timeout, ending_margin, failures, skips=()):
    """Runs each (name, run) of `cases` as run(make_case(deadline)), the deadline the case's own
    (`case_timeout` from its start) or the test's (`time_limit` seconds less `ending_margin`),
    whichever comes first; a case that would start too late is left out and counted as failed.
    The exceptions in `failures` fail a case, those in `skips` skip it; the case's `folder` is
    removed after it. Prints PASS or the count of failures and returns the test's status."""
    test_end = time.monotonic() + time_limit - ending_margin
    failed = 0
    for name, run in cases:
        start = time.monotonic()
        if test_end - start < 1:
            print(f"FAIL: {name}: left out, the cases before it took the test's time",
                  flush=True)
            failed += 1
            continue
        case = make_case(min(start + case_timeout, test_end))
        try:
            run(case)
            print(f"ok: {name}", flush=True)
        except skips as skip:
            print(f"skip: {name}: {skip}", flush=True)
        except failures as failure:
            print(f"FAIL: {name}: {failure}", flush=True)
            failed += 1
        finally:
            shutil.rmtree(case.folder, ignore_errors=True)
    print("PASS" if not failed else f"FAIL: {failed} of {len(cases)} cases")
    return 1 if failed else 0
