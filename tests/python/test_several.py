# Several devices at once: list() with what each path tells, Device(k) and
# Device(path) on links of their own beside that of Device(), the refusals,
# interleaved calls with one device unplugged or timing out, each Device's
# own status, and closing (by close, collection or exit) one link alone.
import gc
import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import norvane

GUID = "#{e63702f7-adb0-4991-a6e3-a1ac0d274644}"
FIRST = "\\\\?\\usb#vid_1234&pid_0001#A1" + GUID
SECOND = "\\\\?\\usb#vid_1234&pid_0002#B2" + GUID


def two_boards(**second):
    """Two boards with ids and serial numbers. The first answers 1, 2 (with 2
    blocks of 5) and 3 (with a block of 1, 2, 3, 4); the second answers 1,
    with the given fields (events, replies) besides."""
    board = {"path": SECOND, "replies": [{"match": [1], "response": {"body": [22]}}]}
    board.update(second)
    return {"realTime": False, "devices": [
        {"path": FIRST, "replies": [
            {"match": [1], "response": {"body": [11]}},
            {"match": [2, "..."], "data": {"constant": 5}, "response": {"body": [0]}},
            {"match": [3], "data": {"values": [1, 2, 3, 4], "blocks": 1}}]},
        board]}


def run_python(tmp_path, scenario, *args):
    """Runs a new interpreter with ARGS on the scenario (written to a file):
    a process of its own, so that a hang fails its test, not the suite, and
    its exit is its own. Gives what it printed; a failed run fails the test
    with its errors."""
    path = tmp_path / "s.json"
    path.write_text(json.dumps(scenario))
    out = subprocess.run([sys.executable, *args], capture_output=True, text=True,
                         env=dict(os.environ, NORVANE_SIM_SCENARIO=str(path)), timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_list_gives_each_device_with_what_its_path_tells(norvane_sim):
    norvane_sim({"devices": []})
    assert norvane.list() == []
    norvane_sim({"realTime": False, "devices": [
        {"path": FIRST}, {"present": False}, {"path": SECOND},
        {"path": "\\\\?\\usb#vid_1234&pid_0003#7&2a&0&0000" + GUID},
        {"path": "\\\\?\\usb#other"}]})
    found = norvane.list()
    assert [(d.path, d.vendor_id, d.product_id, d.serial) for d in found] == [
        (FIRST, 0x1234, 1, "A1"),
        (SECOND, 0x1234, 2, "B2"),
        # An instance Windows makes up for a device without a serial number.
        ("\\\\?\\usb#vid_1234&pid_0003#7&2a&0&0000" + GUID, 0x1234, 3, ""),
        # A path of another form (libusb's bus and ports) tells nothing.
        ("\\\\?\\usb#other", None, None, "")]
    # Each is its path, as list() always gave them.
    assert found[:2] == [FIRST, SECOND]
    assert all(type(d.path) is str for d in found)
    assert "serial='A1'" in repr(found[0]) and "vendor_id=0x1234" in repr(found[0])
    with norvane.Device(found[1]) as dev:
        assert dev.path == SECOND


def test_device_by_index_or_path_opens_that_device(norvane_sim):
    norvane_sim(two_boards())
    for which, path, word in [(0, FIRST, 11), (1, SECOND, 22), (FIRST, FIRST, 11),
                              (SECOND, SECOND, 22), (None, FIRST, 11)]:
        with norvane.Device(which) as dev:
            assert (dev.path, dev.is_open) == (path, True)
            np.testing.assert_array_equal(dev.exec(1), [word])
        assert not dev.is_open


REFUSED = [
    ("index past the last", 2, norvane.NoDevice, "at index 2 (2 present)"),
    ("index far past the last", 2**32 - 2, norvane.NoDevice, "(2 present)"),
    ("path not present", "\\\\?\\usb#none", norvane.NoDevice,
     "none at \\\\?\\usb#none: no device of the Norvane interface class has this path"),
    ("empty path", "", norvane.NoDevice, "none at"),
    ("negative index", -1, norvane.BadArgument, "out of range"),
    ("fraction", 1.5, norvane.WrongType, "index or path"),
    ("bytes", SECOND.encode(), norvane.WrongType, "index or path"),
]


@pytest.mark.parametrize("label,which,kind,text", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_device_that_cannot_be_named_is_refused(norvane_sim, label, which, kind, text):
    sim = norvane_sim(two_boards())
    with pytest.raises(kind) as caught:
        norvane.Device(which)
    assert text in str(caught.value)
    # Nothing was opened, and both devices open afterwards.
    assert "open" not in sim.kinds()
    with norvane.Device(0) as a, norvane.Device(1) as b:
        np.testing.assert_array_equal(a.exec(1), [11])
        np.testing.assert_array_equal(b.exec(1), [22])


# What holds the device first, then the second open of it, and what that
# raises, with the reason.
BUSY = [
    ("index, then index", 0, 0, "already open in this module"),
    ("index, then its path", 0, FIRST, "already open in this module"),
    ("path, then index", FIRST, 0, "already open in this module"),
    ("path, then Device()", FIRST, None, "opened by path or index; close it first"),
    ("Device(), then index", None, 0, "already open in this module"),
    ("Device(), then its path", None, FIRST, "already open in this module"),
    ("Device(), then Device()", None, None, "another norvane.Device holds the link"),
]


@pytest.mark.parametrize("label,first,second,text", BUSY, ids=[b[0] for b in BUSY])
def test_a_device_open_in_this_process_is_busy(norvane_sim, label, first, second, text):
    norvane_sim(two_boards())
    with norvane.Device(first) as holder:
        with pytest.raises(norvane.Busy, match=text):
            norvane.Device(second)
        # The refusal touched neither the holder nor the other device.
        np.testing.assert_array_equal(holder.exec(1), [11])
        with norvane.Device(1) as other:
            np.testing.assert_array_equal(other.exec(1), [22])
        assert holder.status.command == "exec"
    # Closed, the device opens again that way.
    with norvane.Device(second) as again:
        np.testing.assert_array_equal(again.exec(1), [11])


def test_interleaved_calls_with_one_device_unplugged_meanwhile(norvane_sim):
    # The second is unplugged after the first command block it takes.
    sim = norvane_sim(two_boards(events=[{"unplug": {"afterBlocks": 1}}]))
    a = norvane.Device(0)
    b = norvane.Device(1)
    np.testing.assert_array_equal(b.exec(1), [22])
    np.testing.assert_array_equal(a.exec(1), [11])
    steps = [
        (b, lambda d: d.exec(1), norvane.DeviceGone, "error 22"),
        (a, lambda d: d.get_data([2, 0, 0, 2]), None, np.full(2048, 5, np.int16)),
        (b, lambda d: d.write(1), norvane.DeviceGone, "command block"),
        (a, lambda d: d.write(3), None, True),
        (a, lambda d: d.read_i16(2048)[:4], None, [1, 2, 3, 4]),
        (b, lambda d: d.read(4), norvane.DeviceGone, "read"),
        (b, lambda d: d.get_data([2, 0, 0, 1]), norvane.DeviceGone, "command block"),
        (a, lambda d: d.exec(1), None, [11]),
    ]
    for dev, call, kind, expected in steps:
        if kind is None:
            np.testing.assert_array_equal(call(dev), expected)
        else:
            with pytest.raises(kind, match=expected):
                call(dev)
    # The unplugged one holds its link until closed; the first goes on.
    assert b.is_open and b.status.open
    b.close()
    np.testing.assert_array_equal(a.exec(1), [11])
    a.close()
    assert sim.commands(device=0) == [[1], [2, 0, 0, 2], [3], [1], [1]]
    assert sim.commands(device=1) == [[1]]
    assert sim.kinds(device=1) == ["open", "command", "response", "unplug", "close"]


def test_a_time_out_on_one_leaves_the_other_working(norvane_sim):
    # The second answers nothing; Device() holds the first beside it.
    norvane_sim(two_boards(replies=[]))
    first = norvane.Device()
    other = norvane.Device(1)
    for _ in range(2):
        with pytest.raises(norvane.Timeout, match="response header"):
            other.exec(1)
        np.testing.assert_array_equal(first.exec(1), [11])
    np.testing.assert_array_equal(first.get_data([2, 0, 0, 1]), np.full(1024, 5, np.int16))
    # Each Device's status is its own link's.
    s, t = first.status, other.status
    assert (s.command, s.path, s.response_words) == ("get_data", FIRST, 2)
    assert not any(x.gave_up for x in s.transfers)
    assert (t.command, t.path, t.open) == ("exec", SECOND, True)
    assert [x.gave_up for x in t.transfers] == [False, True]
    # As does the link of "Open": that of Device().
    assert norvane._core.status()[1] == "get_data"
    first.close()
    other.close()
    assert (first.status.open, other.status.open) == (False, False)
    assert (other.status.command, other.status.path) == ("close", SECOND)


def test_closing_one_device_leaves_the_other_open(norvane_sim):
    sim = norvane_sim(two_boards())

    class Holder:
        pass

    def by_close(h):
        h.dev.close()

    def by_del(h):
        del h.dev

    def in_a_cycle(h):
        # Goes at the collector's next pass, once the holder is dropped.
        h.me = h
    a = norvane.Device(0)
    for drop in [by_close, by_del, in_a_cycle]:
        h = Holder()
        h.dev = norvane.Device(1)
        np.testing.assert_array_equal(h.dev.exec(1), [22])
        drop(h)
        del h
        gc.collect()
        assert norvane._core.open_devices() == 1, drop.__name__
        # The other goes on, and the device dropped opens again.
        np.testing.assert_array_equal(a.exec(1), [11])
    with norvane.Device(SECOND) as b:
        np.testing.assert_array_equal(b.exec(1), [22])
    assert a.is_open
    a.close()
    assert sim.kinds(device=1) == ["open", "command", "response", "close"] * 4
    assert sim.kinds(device=0) == ["open"] + ["command", "response"] * 3 + ["close"]


def test_as_many_devices_open_by_index_as_a_scenario_has(norvane_sim):
    sim = norvane_sim({"realTime": False, "devices": [
        {"count": norvane.MAX_OPEN_BY_PATH, "replies": [{"match": ["..."], "response": {
            "body": [1]}}]}]})
    devices = [norvane.Device(k) for k in range(len(norvane.list()))]
    assert len(devices) == norvane.MAX_OPEN_BY_PATH
    assert len({d.path for d in devices}) == len(devices)
    for k, d in reversed(list(enumerate(devices))):
        np.testing.assert_array_equal(d.exec(k), [1])
    for d in devices:
        d.close()
    # Each call reached its own device.
    assert [sim.commands(device=k) for k in range(len(devices))] == [
        [[k]] for k in range(len(devices))]


def test_use_scenario_is_refused_while_any_device_is_open(norvane_sim):
    norvane_sim(two_boards())
    with norvane.Device(1) as b:
        with pytest.raises(norvane.Busy, match="close it first"):
            norvane.use_scenario({"devices": []})
        np.testing.assert_array_equal(b.exec(1), [22])


# Only the second answers 1 at once; anything else waits its 10 s unless
# broken off. Far below those 10 s: what shows that the signal ended it.
WELL_BEFORE_THE_WAIT = 5.0


def test_ctrl_c_during_a_wait_on_a_device_opened_by_path(norvane_sim):
    norvane_sim(dict(two_boards(), realTime=True))
    with norvane.Device(0) as a, norvane.Device(SECOND) as b:
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            b.read(4)
        took = time.monotonic() - start
        timer.join()
        assert took < WELL_BEFORE_THE_WAIT
        assert [t.gave_up for t in b.status.transfers] == [True]
        # Both links go on.
        np.testing.assert_array_equal(b.exec(1), [22])
        np.testing.assert_array_equal(a.exec(1), [11])


def test_other_threads_run_while_a_device_opened_by_path_waits(norvane_sim):
    # The second answers 4 after 1.5 s of real time.
    norvane_sim(dict(two_boards(replies=[
        {"match": [1], "response": {"body": [22]}},
        {"match": [4], "response": {"body": [44], "delay": 1500}}]), realTime=True))
    ticks, got = [], []
    with norvane.Device(1) as b:
        waiting = threading.Thread(target=lambda: got.append(list(b.exec(4))))
        start = time.monotonic()
        waiting.start()
        while waiting.is_alive() and time.monotonic() - start < 0.5:
            ticks.append(sum(range(1000)))
            time.sleep(0.01)
        assert waiting.is_alive(), "the exchange did not wait"
        # The main thread ran throughout the wait.
        assert len(ticks) > 10
        waiting.join()
        assert got == [[44]]
        np.testing.assert_array_equal(b.exec(1), [22])


def test_dropping_a_device_while_another_thread_waits_on_its_own(tmp_path):
    # The waiting thread holds the link and takes the GIL between the slices
    # of its wait; the Device dropped meanwhile must let the GIL go while it
    # waits its turn to close, or neither thread ever goes on. In a process
    # of its own, so that such a hang fails the test instead of the suite.
    code = ("import threading, time, norvane\n"
            "a, b = norvane.Device(0), norvane.Device(1)\n"
            "got = []\n"
            "t = threading.Thread(target=lambda: got.append(int(b.exec(4)[0])))\n"
            "t.start(); time.sleep(0.2)\n"
            "del a\n"
            "t.join()\n"
            "again = norvane.Device(0)\n"
            "print(got[0], int(again.exec(1)[0]), int(b.exec(1)[0]))\n")
    out = run_python(tmp_path, dict(two_boards(replies=[
        {"match": [1], "response": {"body": [22]}},
        {"match": [4], "response": {"body": [44], "delay": 600}}]), realTime=True), "-c", code)
    assert out.split() == ["44", "11", "22"]


def test_a_device_dropped_by_a_signal_handler_during_a_wait_on_another(tmp_path):
    # The handler runs on the thread that holds the link, in the middle of
    # its call: the dropped Device's link is closed as that call ends, and
    # the call goes on undisturbed. In a process of its own, as a hang here
    # would hang the suite.
    code = ("import os, signal, threading, norvane\n"
            "held = [norvane.Device(0)]\n"
            "b = norvane.Device(1)\n"
            "signal.signal(signal.SIGUSR1, lambda *a: held.clear())\n"
            "threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1)).start()\n"
            "got = int(b.exec(4)[0])\n"
            "left = norvane._core.open_devices()\n"
            "again = norvane.Device(0)\n"
            "print(got, left, int(again.exec(1)[0]))\n")
    out = run_python(tmp_path, dict(two_boards(replies=[
        {"match": [4], "response": {"body": [44], "delay": 600}}]), realTime=True), "-c", code)
    assert out.split() == ["44", "1", "11"]


def test_exit_closes_every_device(tmp_path):
    log = tmp_path / "t.jsonl"
    # The interpreter ends with two Devices open, one of them by path.
    code = ("import norvane\n"
            "first = norvane.Device()\n"
            "b = norvane.Device(1)\n"
            "print(first.exec(1)[0], b.exec(1)[0])\n")
    out = run_python(tmp_path, dict(two_boards(), transcript=str(log)), "-c", code)
    assert out.split() == ["11", "22"]
    events = [json.loads(line) for line in log.read_text().splitlines()]
    assert sorted((e["device"], e["kind"]) for e in events if e["kind"] in ("open", "close")) == [
        (0, "close"), (0, "open"), (1, "close"), (1, "open")]


def test_main_lists_each_device_with_what_its_path_tells(tmp_path):
    out = run_python(tmp_path, {"devices": [{"path": FIRST}, {"path": "\\\\?\\usb#b"}]},
                     "-m", "norvane")
    lines = [line.strip() for line in out.splitlines()]
    assert lines[lines.index("devices present: 2") + 1:] == [
        f"0: {FIRST} (vendor 0x1234, product 0x0001; serial A1)", "1: \\\\?\\usb#b"]
