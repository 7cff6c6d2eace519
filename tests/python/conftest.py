# The package under test is the one on PYTHONPATH: the build folder's
# python/ (scripts/test.d) or an installed wheel (the venv check).
import os

import pytest

import norvane

pytest_plugins = ["norvane.testing"]

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCENARIOS = os.path.join(ROOT, "examples", "scenarios")


def device_scenario(replies, **fields):
    """One device with the given replies, on the virtual clock."""
    device = dict(fields)
    device["replies"] = replies
    return {"realTime": False, "device": device}


@pytest.fixture(autouse=True)
def nothing_left_open():
    """Every test starts and ends with no Device holding a link."""
    norvane._core.close_at_exit()
    yield
    still = norvane._core.status()[0]
    devices = norvane._core.open_devices()
    norvane._core.close_at_exit()
    assert not still, "a test left the link of Device() open"
    assert devices == 0, f"a test left {devices} Device(s) open"
