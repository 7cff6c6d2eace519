% No device at all.
expect_open(false);
assert(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
assert(NorvaneUsb('Read', int32(16)), zeros(0, 0));
