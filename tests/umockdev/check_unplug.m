% The device is removed while a read is outstanding.
expect_open(true);
expect_same(NorvaneUsb('Read', int32(16)), zeros(0, 0));
s = NorvaneUsb('Status');
expect_same([s.transfers.gaveUp, s.transfers.error > 0], [0 1]);
expect_same(NorvaneUsb('WriteCmd', uint32(1)), 0);
NorvaneUsb('Close');
% Gone for good.
expect_same(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
