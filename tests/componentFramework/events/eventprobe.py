"""The subscribing eventProbe."""

from zenkatest import Running, test_program

PROBE = test_program("eventProbe")


def subscriber(topic, *options):
    """Starts `eventProbe subscribe` and returns once it has subscribed."""
    sub = Running([PROBE, "subscribe", topic, *options])
    try:
        sub.wait_for_line("subscribed")
    except AssertionError:
        sub.kill()
        raise
    return sub
