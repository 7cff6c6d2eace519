"""The Python package's two costs, each beside its floor in one process.

    dev.get_data of 256 blocks   vs  numpy.frombuffer(buf, '<i2').copy() of 512 KiB
    dev.exec(1)                  vs  the same link calls with no argument handling
    the same on a Device(0), which has a link of its own, opened by path
    dev.get_data of 256 blocks   vs  the same link calls with no argument handling
    and the time from Ctrl-C (SIGINT) during a wait to KeyboardInterrupt.

Usage: PYTHONPATH=build/python/python python3 bench/python_bench.py [SECONDS]
(the build folder's python/ holds norvane and the floor's _norvane_floor).
With --sizes instead: get_data of 0 to 256 blocks, each beside the copy of
the same bytes (of one block for 0), to tell the exchange's fixed cost from
what grows with the data.
Each figure is the median of rounds of timed loops, the two sides of a
ratio taking turns, on a simulated device that answers at once.
"""

import json
import os
import statistics
import sys
import tempfile
import time

import numpy as np

SCENARIO = {"realTime": False, "noteUnmatched": False, "device": {"replies": [
    {"match": [1], "response": {"body": [1, 2, 3]}},
    {"match": [48, "..."], "data": {"constant": 7}, "response": {"body": [0]}},
]}}


def per_call(fn, loops):
    start = time.perf_counter()
    for _ in range(loops):
        fn()
    return (time.perf_counter() - start) / loops


def compare(name, ours, floor, loops, rounds):
    mine, base = [], []
    for _ in range(rounds):
        mine.append(per_call(ours, loops))
        base.append(per_call(floor, loops))
    m, b = statistics.median(mine), statistics.median(base)
    print(f"{name}: {m * 1e6:9.2f} us  floor {b * 1e6:9.2f} us  ratio {m / b:5.2f}")
    return m / b


PAGE = 4096


def floor_source(size):
    """The floor's `size` bytes, written (as the device's are: zeros never
    written may all be read from the system's one zero page, which a copy
    reads faster than memory) and placed half a page before where the copy
    of them lands, modulo 4 KiB: a copy whose result starts a few bytes past
    its source modulo 4 KiB is up to half again as slow on some processors
    (4 KiB aliasing), and two blocks of one size allocated in turn sit just
    so. Left to the heap, the floor took either cost in some processes and
    not in others. The copy lands where the probe's block was, which each
    call frees again."""
    room = np.full(size + PAGE, 7, np.uint8)
    probe = np.empty(size, np.uint8)
    lands = probe.ctypes.data
    del probe
    at = (lands - PAGE // 2 - room.ctypes.data) % PAGE
    return room[at:at + size]


def distance(source, result):
    """Bytes from a copy's source to its result, modulo 4 KiB."""
    return (result.ctypes.data - np.frombuffer(source, np.uint8).ctypes.data) % PAGE


# glibc's allocator otherwise serves a 512 KiB buffer by a fresh mapping or
# from the heap as its moving threshold happens to stand, and the page faults
# of a fresh mapping (up to 1 ms a call) then hide every other cost; fixed
# thresholds make the runs comparable. Set before the process starts.
MALLOC = {"MALLOC_MMAP_THRESHOLD_": str(16 << 20), "MALLOC_TRIM_THRESHOLD_": str(64 << 20)}


def interrupt_latency(times=10):
    """From SIGINT sent during a read's wait to KeyboardInterrupt raised."""
    import signal
    import threading

    import norvane
    silent = {"realTime": True, "device": {"replies": []}}
    taken = []
    with norvane.Device(scenario=silent) as dev:
        for _ in range(times):
            sent = []

            def interrupt():
                sent.append(time.monotonic())
                os.kill(os.getpid(), signal.SIGINT)
            timer = threading.Timer(0.1, interrupt)
            timer.start()
            try:
                dev.read(4)
            except KeyboardInterrupt:
                taken.append(time.monotonic() - sent[0])
            timer.join()
    taken.sort()
    print(f"Ctrl-C during a wait to KeyboardInterrupt: median {statistics.median(taken) * 1e3:.1f} ms,"
          f" longest {taken[-1] * 1e3:.1f} ms of {times}")


def sizes(dev, rounds=15, loops=1000):
    for blocks in (256, 128, 64, 32, 8, 0):
        words = [48, 0, 0, blocks]
        dev.get_data(words)
        buf = floor_source(max(blocks, 1) * 2048)
        compare(f"get_data({blocks:3d} blocks) vs frombuffer().copy()",
                lambda: dev.get_data(words), lambda: np.frombuffer(buf, "<i2").copy(), loops,
                rounds)


def main():
    if any(os.environ.get(k) != v for k, v in MALLOC.items()):
        os.execve(sys.executable, [sys.executable] + sys.argv, dict(os.environ, **MALLOC))
    by_size = "--sizes" in sys.argv
    if by_size:
        sys.argv.remove("--sizes")
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "bench.json")
    with open(path, "w") as f:
        json.dump(SCENARIO, f)
    # Both modules read it: each has a link and a simulated device of its own.
    os.environ["NORVANE_SIM_SCENARIO"] = path
    import _norvane_floor
    import norvane

    words = [48, 0, 0, 256]
    if by_size:
        with norvane.Device() as dev:
            sizes(dev)
    else:
        measure(norvane, _norvane_floor, words, seconds)
    os.remove(path)
    os.rmdir(folder)


def measure(norvane, _norvane_floor, words, seconds):
    with norvane.Device() as dev:
        assert dev.get_data(words).shape == (256 * 1024,)
        assert list(dev.exec(1)) == [1, 2, 3]
        assert _norvane_floor.open()
        assert list(_norvane_floor.exec_one()) == [1, 2, 3]
        # After the first call, whose signal and buffers the simulated
        # device keeps, so that the floor's copy lands where the probe found.
        buf = floor_source(512 * 1024)
        rounds = 15
        loops = max(1, int(seconds / rounds / 2 / 200e-6))
        compare("get_data(256 blocks) vs frombuffer().copy()", lambda: dev.get_data(words),
                lambda: np.frombuffer(buf, "<i2").copy(), loops, rounds)
        print(f"  the floor's copy lands {distance(buf, np.frombuffer(buf, '<i2').copy())} bytes"
              " past its source, modulo 4 KiB")
        compare("get_data(256 blocks) vs the same link calls", lambda: dev.get_data(words),
                _norvane_floor.get_data_256, loops, rounds)
        loops = max(1, int(seconds / rounds / 2 / 20e-6))
        compare("exec(1) vs the same link calls", lambda: dev.exec(1), _norvane_floor.exec_one,
                loops, rounds)
    with norvane.Device(0) as dev:
        assert list(dev.exec(1)) == [1, 2, 3]
        compare("exec(1) of Device(0) vs the same link calls", lambda: dev.exec(1),
                _norvane_floor.exec_one, loops, rounds)
    _norvane_floor.close()
    interrupt_latency()


if __name__ == "__main__":
    main()
