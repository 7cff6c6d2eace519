"""The Python package built for libusb, in the QEMU guest, against the
usbredir device through the guest kernel's USB stack (tests/qemu/firmware.h
says what the device answers). One line per case and a final count, each
starting with "norvane-guest: python", for run.sh to judge.

    check_python.py RIG_TTY

RIG_TTY is the serial port wired to the device program's control channel
(tests/qemu/usbredir_device.cpp). The cases before the last see one device;
the last plugs the second in, and unplugs it again before it ends, so that
the module's cases that run after this script find the rig as they expect.
"""

import os
import select
import signal
import socket
import sys
import termios
import threading
import time
import tty

import numpy as np

import norvane

STREAM, DATA, HEADER_ZLP, SILENT, STALL = 0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, \
    0xF0000006
ECHO_TAG = 0x1000
SERIALS = {1: "QEMU0001", 2: "QEMU0002"}


def echo_tag(unit):
    return ECHO_TAG * unit


def data_values(n, unit=1):
    k = np.arange(n, dtype=np.uint32)
    return ((k * 7 + 3 + (unit - 1) * 0x4000) & 0xFFFF).astype(np.uint16).view(np.int16)


def echo(dev):
    r = dev.exec([1, 2, 4294967295 - ECHO_TAG])
    assert r.dtype == np.uint32 and list(r) == [1 + ECHO_TAG, 2 + ECHO_TAG, 4294967295], r


def get_data(dev):
    v = dev.get_data([DATA, 0, 5, 8])
    assert v.dtype == np.int16 and v.shape == (3 * 1024,), v.shape
    assert np.array_equal(v, data_values(3 * 1024)), v[:8]
    assert list(dev.exec(9)) == [9 + ECHO_TAG], "the exchange after the data"


def header_alone(dev):
    assert dev.exec(HEADER_ZLP).shape == (0,)


def stream(dev):
    assert list(dev.exec([STREAM, 5, 6])) == [5, 6]


def silent_then_ctrl_c(dev):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    try:
        dev.exec(SILENT)
        raise AssertionError("a silent device's exec returned")
    except KeyboardInterrupt:
        pass
    timer.join()
    assert time.monotonic() - start < 5, "the interrupted wait went on"
    echo(dev)


def stall(dev):
    try:
        dev.exec(STALL)
        raise AssertionError("no DeviceGone for a stall")
    except norvane.DeviceGone as e:
        assert "error 31" in str(e), e


def arguments(dev):
    for bad, kind in [(0.5, norvane.BadArgument), ("1", norvane.WrongType),
                      (list(range(512)), norvane.TooManyWords)]:
        try:
            dev.exec(bad)
            raise AssertionError(f"{bad!r} was taken")
        except kind:
            pass


# ---- the rig and the kernel's events, for the case with two devices --------


class Rig:
    """The device program's control channel: a command a line out, its
    answer a line back. A line starting with "2 " is for the second device."""

    path = None  # the serial port, from the command line

    def __init__(self):
        self.fd = os.open(Rig.path, os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)
        tty.setraw(self.fd)
        attributes = termios.tcgetattr(self.fd)
        attributes[4] = attributes[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def __call__(self, command):
        os.write(self.fd, (command + "\n").encode())
        reply = b""
        deadline = time.monotonic() + 10
        while not reply.endswith(b"\n"):
            ready, _, _ = select.select([self.fd], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                raise AssertionError(f"the rig did not answer {command!r}")
            reply += os.read(self.fd, 256)
        return reply[:-1].decode()

    def second_plugged(self):
        return " plugged=1 " in self("2 stats")

    def close(self):
        os.close(self.fd)


class Relay(threading.Thread):
    """No udev daemon runs in the guest, and libusb hears of devices coming
    and going only from udev's netlink group: the kernel's events are
    repeated there, as udevd would, and ours counted, so that the case can
    wait until a device is in (bound: configured, its interface in place)
    or out."""

    NETLINK_KOBJECT_UEVENT, KERNEL, UDEV = 15, 1, 2

    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM,
                                    self.NETLINK_KOBJECT_UEVENT)
        self.socket.bind((0, self.KERNEL))
        self.changed = threading.Condition()
        self.seen = {"bind": 0, "remove": 0}
        self.start()

    def run(self):
        while True:
            event = self.socket.recv(8192)
            self.socket.sendto(event, (0, self.UDEV))
            fields = dict(f.split("=", 1) for f in event.decode(errors="replace").split("\0")
                          if "=" in f)
            action = fields.get("ACTION")
            if (fields.get("DEVTYPE") == "usb_device" and
                    fields.get("PRODUCT", "").startswith("1209/") and action in self.seen):
                with self.changed:
                    self.seen[action] += 1
                    self.changed.notify_all()

    def work(self, rig, command, action):
        """Works the rig and waits until the device has come or gone."""
        with self.changed:
            before = self.seen[action]
        assert rig(command) == "ok", f"the rig refused {command!r}"
        with self.changed:
            assert self.changed.wait_for(lambda: self.seen[action] > before, 30), \
                f"no {action} after {command!r}"


def serial_of(path):
    """The serial number the kernel read from the device of a libusb path,
    "usb:<bus>-<ports>:<interface>"; "" when there is none."""
    port = path[len("usb:"):path.rindex(":")] if path.startswith("usb:") else ""
    try:
        with open(f"/sys/bus/usb/devices/{port}/serial") as f:
            return f.read().strip()
    except OSError:
        return ""


def two_devices():
    rig, relay = Rig(), Relay()
    try:
        relay.work(rig, "2 plug guid", "bind")
        # Both listed, told apart by the serial number each gave the kernel.
        paths = {serial_of(p): p.path for p in norvane.list()}
        assert sorted(paths) == sorted(SERIALS.values()), paths
        devices = {}
        try:
            for unit in (1, 2):
                devices[unit] = norvane.Device(paths[SERIALS[unit]])
            try:
                norvane.Device(paths[SERIALS[1]])
                raise AssertionError("an open device opened again")
            except norvane.Busy as e:
                assert "already open" in str(e), e
            # Interleaved: each answer is its own device's.
            for k in (1, 2, 3):
                for unit, word in ((1, k), (2, 10 + k)):
                    got = list(devices[unit].exec(word))
                    assert got == [word + echo_tag(unit)], \
                        f"device {unit}'s exec({word}) gave {got}"
            for unit in (2, 1):
                v = devices[unit].get_data([DATA, 0, 5, 6])
                assert np.array_equal(v, data_values(1024, unit)), f"device {unit}'s data {v[:4]}"
            # One closed, the other goes on.
            devices[2].close()
            try:
                devices[2].exec(1)
                raise AssertionError("a closed device's exec was taken")
            except norvane.NotOpen:
                pass
            assert list(devices[1].exec(21)) == [21 + echo_tag(1)]
            assert np.array_equal(devices[1].get_data([DATA, 0, 5, 6]), data_values(1024, 1))
        finally:
            for dev in devices.values():
                dev.close()
    finally:
        # The module's cases that follow see one device until they plug the
        # second in themselves.
        if rig.second_plugged():
            relay.work(rig, "2 unplug", "remove")
        rig.close()


# Each case is given Device() open on the first device, but for those that
# open devices of their own.
CASES = [echo, get_data, header_alone, stream, arguments, silent_then_ctrl_c, stall, two_devices]
OPENS_ITS_OWN = {two_devices}


def main():
    Rig.path = sys.argv[1]
    passed = failed = 0
    paths = norvane.list()
    print(f"norvane-guest: python {norvane.__version__} ({norvane.platform}), "
          f"devices {paths}", flush=True)
    for case in CASES:
        start = time.monotonic()
        try:
            if case in OPENS_ITS_OWN:
                case()
            else:
                with norvane.Device() as dev:
                    case(dev)
            passed += 1
            verdict = "PASS"
        except (AssertionError, norvane.Error, OSError) as e:
            failed += 1
            verdict = f"FAIL ({type(e).__name__}: {e})"
        ms = int((time.monotonic() - start) * 1000)
        print(f"norvane-guest: python {verdict} {case.__name__} ({ms} ms)", flush=True)
    print(f"norvane-guest: python: {len(CASES)} cases, {passed} passed, {failed} failed",
          flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
