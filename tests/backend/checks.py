"""The checks of a back-end end-to-end script: each one counted, each failure
printed at once and kept for the summary."""

failures = []
passed = 0


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{name}: {detail}")
        print(f"FAIL {name}: {detail}", flush=True)


def summary():
    """Prints the tally; the script's exit code."""
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0
