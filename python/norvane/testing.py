"""Test acquisition scripts without hardware, against the simulated device.

    from norvane.testing import simulated

    def test_acquire():
        scenario = {"realTime": False, "device": {"replies": [
            {"match": [1], "response": {"body": [7]}}]}}
        with simulated(scenario) as sim:
            my_acquisition()              # opens norvane.Device() as usual
        assert sim.commands() == [[1]]

With pytest, the fixture norvane_sim does the same: add
`pytest_plugins = ["norvane.testing"]` to a conftest.py, then

    def test_acquire(norvane_sim):
        sim = norvane_sim(scenario)
        my_acquisition()
        assert sim.commands() == [[1]]

The scenario (a path or a dict) is put in place with its transcript in a
folder of the session's own, and every event the device saw is read back as
a dict (the transcript's JSON Lines: "t", "kind", and the kind's fields).
Needs a simulation build (norvane.simulated).
"""

import contextlib
import json
import os
import shutil
import tempfile

import norvane

__all__ = ["Session", "simulated", "norvane_sim"]


class Session:
    """A scenario in place: its transcript, read back as events."""

    def __init__(self, transcript):
        #: The transcript file the device appends to.
        self.transcript = transcript

    def events(self, kind=None, device=None):
        """The transcript's events so far, oldest first; only those of kind,
        when given (a string or a collection of them), and of device (its
        place in a scenario of several), when given."""
        try:
            with open(self.transcript, encoding="utf-8") as f:
                lines = [line for line in f if line.strip()]
        except FileNotFoundError:
            return []
        found = [json.loads(line) for line in lines]
        if device is not None:
            found = [e for e in found if e.get("device", 0) == device]
        if kind is None:
            return found
        kinds = {kind} if isinstance(kind, str) else set(kind)
        return [e for e in found if e["kind"] in kinds]

    def commands(self, device=None):
        """The words of each command block the device (or the one given)
        received, in order."""
        return [e["words"] for e in self.events("command", device)]

    def kinds(self, device=None):
        """The kind of each event (of the device given), in order."""
        return [e["kind"] for e in self.events(device=device)]


def _scenario_dict(scenario):
    """The scenario as a dict, and the folder its relative paths are from."""
    if isinstance(scenario, dict):
        return dict(scenario), os.getcwd()
    path = os.fspath(scenario)
    with open(path, encoding="utf-8") as f:
        return json.load(f), os.path.dirname(os.path.abspath(path))


@contextlib.contextmanager
def simulated(scenario, *, real_time=None):
    """Puts scenario's devices in place, its transcript in a folder of its own,
    for the with-block; yields the Session. real_time, when given, overrides
    the scenario's "realTime". On the way out any Device still open is
    closed and the simulated system is left empty."""
    if not norvane.simulated:
        raise norvane.BadArgument("norvane.testing needs a simulation build of norvane, "
                                  f"not {norvane.platform}")
    description, base = _scenario_dict(scenario)
    folder = tempfile.mkdtemp(prefix="norvane-testing-")
    transcript = os.path.join(folder, "transcript.jsonl")
    description["transcript"] = transcript
    if real_time is not None:
        description["realTime"] = bool(real_time)
    try:
        # Relative paths (a replay) are taken from the scenario file's folder.
        norvane._core.use_scenario(json.dumps(description), False, base)
        yield Session(transcript)
    finally:
        norvane._core.close_at_exit()
        try:
            norvane.use_scenario({"devices": []})
        except norvane.Error:
            pass
        shutil.rmtree(folder, ignore_errors=True)


try:
    import pytest
except ImportError:  # pragma: no cover - pytest is optional
    pytest = None

if pytest is not None:
    @pytest.fixture
    def norvane_sim():
        """A function that puts a scenario in place for the test (as
        simulated does) and returns its Session; undone at the test's end."""
        with contextlib.ExitStack() as stack:
            def start(scenario, **options):
                return stack.enter_context(simulated(scenario, **options))
            yield start
