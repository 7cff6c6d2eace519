"""Drive a Norvane device from Python, over the same link as the NorvaneUsb
module for MATLAB and Octave, with the same simulated device.

    import norvane
    with norvane.Device() as dev:
        ident = dev.exec(1)                 # uint32 array: the response body
        dev.write([16, 50000, 2])
        v = dev.get_data([48, 0, 0, 4])     # int16 array of 4 * 1024 values

Several devices are open at once, each on a link of its own:

    a, b = norvane.Device(0), norvane.Device(1)   # the first two of list()

In a simulation build, Device(scenario="daq.json") (or a dict in the scenario
format) puts a scenario's devices in place first; NORVANE_SIM_SCENARIO names
one for the whole process, as for Octave. docs/python.md has the whole story.
"""

import dataclasses
import json
import os
import typing

from . import _core
from .errors import (BadArgument, BadBlockCount, BadResponse, Busy, DeviceGone, Error,
                     NoDevice, NotOpen, Timeout, TooManyWords, WriteFailed, WrongType)

__version__ = _core.version

__all__ = [
    "Device", "DeviceInfo", "list", "use_scenario", "Status", "Transfer", "platform",
    "simulated", "MAX_OPEN_BY_PATH",
    "Error", "NoDevice", "Busy", "NotOpen", "Timeout", "DeviceGone", "WriteFailed",
    "BadResponse", "BadArgument", "WrongType", "TooManyWords", "BadBlockCount",
]

#: The build's devices: "sim" (simulated), "libusb" or "windows".
platform = _core.platform
#: True in a simulation build, where scenarios can be used.
simulated = _core.simulated
#: The most devices open by path or index at once, beside that of Device().
MAX_OPEN_BY_PATH = _core.MAX_PATH_LINKS


@dataclasses.dataclass(frozen=True)
class Transfer:
    """One bulk transfer of the last command, as it ended."""
    direction: str   # "in" (a read) or "out" (a write)
    asked: int       # bytes asked for
    got: int         # bytes moved
    error: int       # the platform's error code; 0 for none
    gave_up: bool    # the wait ran out (or was interrupted) and it was cancelled


@dataclasses.dataclass(frozen=True)
class Status:
    """What a Device's last command did on its link, and why the last open
    of Device() failed: the MEX module's "Status" (and "LinkStatus")."""
    open: bool
    command: str
    transfers: typing.Tuple[Transfer, ...]
    dropped: int
    response_words: typing.Optional[int]
    open_error: int
    open_reason: str
    path: str = ""   # the device's path; "" before any open


class DeviceInfo(str):
    """A present device as list() gives it: its path (the string itself, so
    that it compares, prints and opens as the path), with what the platform
    tells of it. On Windows the ids and the serial number come from the
    path; the libusb platform's paths (bus and ports) tell neither."""

    def __new__(cls, path, vendor_id=None, product_id=None, serial=""):
        info = super().__new__(cls, path)
        #: The USB vendor id, or None where the platform does not tell it.
        info.vendor_id = vendor_id
        #: The USB product id, or None likewise.
        info.product_id = product_id
        #: The serial number string, "" when it has none (or is not told).
        info.serial = serial
        return info

    @property
    def path(self):
        """The path, as a plain str: what Device(path) and "Open" open."""
        return str.__str__(self)

    def __repr__(self):
        ids = ("" if self.vendor_id is None
               else f", vendor_id=0x{self.vendor_id:04x}, product_id=0x{self.product_id:04x}")
        return f"DeviceInfo({self.path!r}{ids}, serial={self.serial!r})"

    def __reduce__(self):
        return (DeviceInfo, (self.path, self.vendor_id, self.product_id, self.serial))


def list():  # noqa: A001 - the toolbox's name
    """The present devices, in the order Device(k) counts them (from 0): a
    list of DeviceInfo, each the device's path with its vendor_id,
    product_id and serial; [] when there are none."""
    return [DeviceInfo(*d) for d in _core.list()]


def use_scenario(scenario):
    """Simulation build: replaces the simulated devices with a scenario's.

    scenario is the path of a scenario file, or a dict in the scenario format
    (relative paths in it are taken from the current folder). Raises Busy
    while a Device is open, NoDevice with the reason when the scenario cannot
    be used (no device is present then), and BadArgument in a build without
    the simulated device.
    """
    if isinstance(scenario, (str, os.PathLike)):
        _core.use_scenario(os.fspath(scenario), True, "")
    elif isinstance(scenario, dict):
        _core.use_scenario(json.dumps(scenario), False, os.getcwd())
    else:
        raise WrongType("use_scenario: scenario must be a path or a dict, not "
                        + type(scenario).__name__)


class Device(_core.Device):
    """A Norvane device, open until closed.

    Device() opens the first present device, on the link of the MEX module's
    "Open"; Device(k) the k-th of list() (from 0) and Device(path) the one at
    that path (a str or a DeviceInfo), each on a link of its own. Several
    Devices on different devices are open at once, each call going to its
    own device: an unplug, a stall or a time-out on one leaves the others
    working. At most MAX_OPEN_BY_PATH (16) are open by path or index, beside
    the one of Device().

    Raises NoDevice, saying why, when the device is not present or cannot be
    opened, and Busy when it is already open in this process (by another
    Device: close it first), when another program holds it, when a second
    Device() is asked for while one is open, or when MAX_OPEN_BY_PATH are
    open. scenario= (simulation build) first puts a scenario's devices in
    place, as use_scenario does.

    The methods either do what they say or raise an Error; results are numpy
    arrays, uint32 for words and int16 for values:

        ok = dev.write(words)      send command words (up to 511) in one block
        r = dev.exec(words)        send words, return the response body
        r = dev.read(nbytes)       read up to nbytes (0 to 16384) as words
        v = dev.read_i16(nbytes)   read up to nbytes (0 to 524288) as values
        v = dev.get_data(words)    send words, return the data block that follows
        dev.close()                release the device; again does nothing

    words is an int, a sequence of ints or a numpy array, each 0 to 2**32-1.
    A Device is a context manager, and releases the device when collected.
    """

    def __init__(self, which=None, *, scenario=None):
        if scenario is not None:
            use_scenario(scenario)
        super().__init__(which)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "open" if self.is_open else "closed"
        return f"<norvane.Device {self.path!r} {state}>"

    @property
    def status(self):
        """The Status of this Device's link after its last command."""
        return _status(self._status())


def _status(fields):
    open_, command, transfers, dropped, words, open_error, open_reason, path = fields
    return Status(bool(open_), command, tuple(Transfer(*t) for t in transfers), dropped, words,
                  open_error, open_reason, path)


def _close_at_exit():
    _core.close_at_exit()


import atexit as _atexit  # noqa: E402

_atexit.register(_close_at_exit)
