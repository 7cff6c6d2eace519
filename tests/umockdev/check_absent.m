% No device at all.
expect_open(false);
expect_same(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
expect_same(NorvaneUsb('Read', int32(16)), zeros(0, 0));
