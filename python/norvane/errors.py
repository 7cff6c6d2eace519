"""The exceptions of the norvane package.

Each mirrors an identifier of the toolbox's norvane.Device (norvane:timeout is
norvane.Timeout, and so on); all derive from norvane.Error. A bad argument is
refused before anything is sent: BadArgument is also a ValueError, and
WrongType, for a value of the wrong type, also a TypeError.
"""

__all__ = [
    "Error", "NoDevice", "Busy", "NotOpen", "Timeout", "DeviceGone", "WriteFailed",
    "BadResponse", "BadArgument", "WrongType", "TooManyWords", "BadBlockCount",
]


class Error(Exception):
    """Anything the norvane package raises of its own."""


class NoDevice(Error):
    """No device could be opened; the message says why."""


class Busy(NoDevice):
    """The device is held: by another norvane.Device in this process (close it
    first), or by another program; or a second Device() was asked for while
    one is open, or the most devices that may be open by path are."""


class NotOpen(Error):
    """The Device was closed."""


class Timeout(Error):
    """A transfer's wait of 10 s gave up; the transfer was cancelled."""


class DeviceGone(Error):
    """A transfer ended with an error: the device was unplugged or failed.
    Error 31 is also a stalled pipe, halted until the device is opened again."""


class WriteFailed(Error):
    """The device took less than the whole 2048-byte command block."""


class BadResponse(Error):
    """A response header shorter than 4 bytes, one announcing N = 0 or more
    than 4097 words, or a body or data block shorter than announced."""


class BadArgument(Error, ValueError):
    """An argument out of range, a fraction or NaN; nothing was sent."""


class WrongType(BadArgument, TypeError):
    """An argument of the wrong type; nothing was sent."""


class TooManyWords(BadArgument):
    """More command words than a command block holds (511)."""


class BadBlockCount(BadArgument):
    """get_data: words[3] - words[2] (modulo 2**32) outside 0 to 256."""
