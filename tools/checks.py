"""Named checks of our test scripts. Each check prints "PASSED: <name>" or
"FAILED: <name>" on a line of its own as it ends, so that a log tells which
check a fault broke (scripts/mutate.sh reads those lines); a failure still
raises as before."""
import contextlib


@contextlib.contextmanager
def check(name):
    try:
        yield
    except Exception:
        print(f"FAILED: {name}", flush=True)
        raise
    print(f"PASSED: {name}", flush=True)
