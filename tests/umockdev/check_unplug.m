% The device is removed while a read is outstanding.
expect_open(true);
assert(NorvaneUsb('Read', int32(16)), zeros(0, 0));
assert(NorvaneUsb('WriteCmd', uint32(1)), 0);
NorvaneUsb('Close');
% Gone for good.
assert(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
