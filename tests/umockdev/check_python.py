"""The Python package built for libusb against the emulated device under
umockdev: real libusb, the real extension. Run by run_python.sh, one
scenario of the emulated device at a time.

Usage: check_python.py SCENARIO   (guid, busy, absent, silent, unplug, two)
       check_python.py session OUT.npz   (the exchanges record_replay_python.sh
                                          records and replays; their results)
"""

import gc
import os
import re
import signal
import sys
import threading
import time

import numpy as np

import norvane

TAG = 4096  # the emulated device adds 0x1000 times its port to each word


def same(got, want, what):
    if not np.array_equal(np.asarray(got), np.asarray(want)):
        sys.exit(f"check_python: {what}: got {got!r}, expected {want!r}")


def raises(kind, text, call, what):
    try:
        call()
    except kind as e:
        if text not in str(e):
            sys.exit(f"check_python: {what}: {type(e).__name__} without {text!r}: {e}")
        return
    except Exception as e:  # noqa: BLE001 - any other outcome is the failure
        sys.exit(f"check_python: {what}: {type(e).__name__} instead of {kind.__name__}: {e}")
    sys.exit(f"check_python: {what}: no {kind.__name__}")


def guid():
    assert norvane.platform == "libusb" and not norvane.simulated
    paths = norvane.list()
    same(len(paths), 1, "list")
    with norvane.Device(paths[0]) as dev:
        r = dev.exec([10, 20, 30])
        same(r.dtype, np.uint32, "exec's type")
        same(r, [10 + TAG, 20 + TAG, 30 + TAG], "exec")
        same(dev.exec([4294967295 - TAG, 2147483648]), [4294967295, 2147483648 + TAG],
             "words with the top bit set")
        v = dev.get_data([2, 0, 5, 7])
        same(v.dtype, np.int16, "get_data's type")
        same(v, np.arange(2048) - 1000, "get_data")
        same(dev.exec(9), [9 + TAG], "the response after the data is taken")
        assert dev.write([4294967295 - TAG]) is True
        same(dev.read_i16(8), [7, 2, -1, -1], "read_i16")
        s = dev.status
        same([t.direction for t in s.transfers], ["in"], "status after read_i16")
        # A stalled IN pipe: DeviceGone with error 31 until opened again.
        raises(norvane.DeviceGone, "stalled pipe", lambda: dev.exec(0xF0000006), "stall")
        raises(norvane.DeviceGone, "error 31", lambda: dev.exec(5), "while halted")
    with norvane.Device(0) as dev:
        same(dev.exec(5), [5 + TAG], "after opening again")
    raises(norvane.BadBlockCount, "257", lambda: norvane.Device().get_data([2, 0, 0, 257]),
           "block count")


def busy():
    raises(norvane.Busy, "access refused", norvane.Device, "held by another program")
    assert isinstance(norvane.Busy("x"), norvane.NoDevice)


def absent():
    same(norvane.list(), [], "list")
    raises(norvane.NoDevice, "no device of the Norvane interface class", norvane.Device,
           "nothing present")
    raises(norvane.BadArgument, "simulation build",
           lambda: norvane.Device(scenario={"device": {}}), "scenario on libusb")


def silent():
    with norvane.Device() as dev:
        assert dev.write(1) is True
        # Ctrl-C during a wait on a real libusb transfer: raised at once, the
        # transfer cancelled, the link usable after it.
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.monotonic()
        try:
            dev.read(4)
            sys.exit("check_python: read of a silent device returned")
        except KeyboardInterrupt:
            pass
        if time.monotonic() - start > 5:
            sys.exit("check_python: the interrupted read waited on")
        timer.join()
        same([t.gave_up for t in dev.status.transfers], [True], "interrupted read")
        assert dev.write(2) is True
        start = time.monotonic()
        raises(norvane.Timeout, "read (4 bytes asked, 0 arrived)", lambda: dev.read(4),
               "silent read")
        if time.monotonic() - start < 9:
            sys.exit("check_python: the read gave up before its wait")
        assert dev.write(3) is True


def unplug():
    dev = norvane.Device()
    raises(norvane.DeviceGone, "error", lambda: dev.read(16), "removed during a read")
    raises(norvane.DeviceGone, "command block", lambda: dev.write(1), "write after removal")
    dev.close()
    raises(norvane.NoDevice, "", norvane.Device, "gone for good")


def two():
    # Two devices of the class, on ports 3 and 2 in that order of creation;
    # listed by port. The libusb platform's paths tell no ids or serial.
    found = norvane.list()
    same(len(found), 2, "list")
    for d, port in zip(found, [2, 3]):
        if not re.match(rf"^usb:\d+-{port}:\d+$", d.path):
            sys.exit(f"check_python: list: {d.path!r} is not the device on port {port}")
        same([d.vendor_id, d.product_id, d.serial], [None, None, ""], "what the path tells")
    # Device() beside one opened by index, each call to its own device.
    first = norvane.Device()
    second = norvane.Device(1)
    raises(norvane.Busy, "already open in this module", lambda: norvane.Device(0),
           "the device of Device() by index")
    for k in range(1, 4):
        same(second.exec(k), [k + 3 * TAG], "the second")
        same(first.exec(k), [k + 2 * TAG], "the first")
    second.close()
    same(first.exec(5), [5 + 2 * TAG], "Device() once the other closed")
    first.close()
    # Two opened by path, neither on the link of Device(); dropping one
    # closes its link alone.
    a = norvane.Device(found[1])
    b = norvane.Device(found[0].path)
    for k in range(1, 4):
        same(b.exec(k), [k + 2 * TAG], "by path, port 2")
        same(a.exec(k), [k + 3 * TAG], "by path, port 3")
    del a
    gc.collect()
    same(b.get_data([2, 0, 5, 7]), np.arange(2048) - 1000, "get_data beside the one dropped")
    with norvane.Device(1) as again:
        same(again.exec(9), [9 + 3 * TAG], "the dropped one opens again")
    b.close()


def session(out):
    """Exchanges of every kind, their results kept for the comparison."""
    with norvane.Device() as dev:
        results = {
            "exec": dev.exec([10, 20, 30]),
            "exec_high": dev.exec([4294967295 - TAG, 2147483648]),
            "get_data": dev.get_data([2, 0, 5, 7]),
            "after_data": dev.exec(9),
        }
        dev.write([4294967295 - TAG])
        results["read_i16"] = dev.read_i16(8)
        dev.write([1, 2, 3])
        results["read_part"] = dev.read(8)
        results["read_rest"] = dev.read(8)
    np.savez(out, **results)


if __name__ == "__main__":
    if sys.argv[1] == "session":
        session(sys.argv[2])
    else:
        {"guid": guid, "busy": busy, "absent": absent, "silent": silent, "unplug": unplug,
         "two": two}[
            sys.argv[1]]()
    print(f"check_python {sys.argv[1]}: passed")
