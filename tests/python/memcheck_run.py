# What tests/python/memcheck.sh runs under memcheck: every method, its
# failures, refused arguments, devices opened, dropped and collected, a
# scenario refused, a signal during a wait; two devices at once, by index
# and by path, refused as absent or busy, dropped and collected.
import gc
import os
import signal
import threading

import norvane

SCENARIO = {"realTime": False, "noteUnmatched": False, "device": {"replies": [
    {"match": [1], "response": {"body": [7]}},
    {"match": [2, "..."], "data": {"constant": 1}, "response": {"body": [0]}},
    {"match": [3], "response": {"silent": True}},
    {"match": [4], "response": {"header": "0x10020000"}},
    {"match": [5], "data": {"values": [1, 2, 3], "blocks": 1}}]}}

for _ in range(5):
    with norvane.Device(scenario=SCENARIO) as dev:
        dev.exec(1)
        dev.write([1, 2])
        dev.get_data([2, 0, 0, 3])
        dev.write(5)
        dev.read_i16(7)
        dev.read(8)
        for bad in [0.5, "x", [1, "y"], list(range(600)), [2, 0, 0, 300], None]:
            try:
                dev.get_data(bad)
            except norvane.BadArgument:
                pass
        for call in [lambda: dev.exec(3), lambda: dev.exec(4)]:
            try:
                call()
            except norvane.Error:
                pass
        dev.status
    try:
        norvane.Device(scenario={"device": {"colour": 1}})
    except norvane.NoDevice:
        pass
    dropped = norvane.Device(scenario=SCENARIO)
    del dropped
    gc.collect()
    norvane.list()

TWO = {"realTime": False, "noteUnmatched": False, "devices": [
    dict(SCENARIO["device"], path="\\\\?\\usb#vid_1234&pid_0001#A1#{x}"),
    dict(SCENARIO["device"], path="\\\\?\\usb#b")]}
norvane.use_scenario(TWO)
for _ in range(5):
    present = norvane.list()
    a = norvane.Device(0)
    b = norvane.Device(present[1].path)
    a.exec(1)
    b.get_data([2, 0, 0, 3])
    for which in [0, present[1], 5, "\\\\?\\usb#none"]:
        try:
            norvane.Device(which)
        except norvane.NoDevice:
            pass
    b.status
    del b
    gc.collect()
    a.close()
norvane.use_scenario({"devices": []})

with norvane.Device(scenario=dict(SCENARIO, realTime=True)) as dev:
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        dev.read(4)
    except KeyboardInterrupt:
        pass
    dev.exec(1)
print("memcheck run done")
