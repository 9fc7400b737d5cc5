"""The checks of the end-to-end and fleet tests: a failed one raises
AssertionError with its message, which the scenario's runner reports as the
scenario's failure."""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")
