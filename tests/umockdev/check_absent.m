% No device at all.
expect_open(false);
expect_same(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
expect_same(NorvaneUsb('Read', int32(16)), zeros(0, 0));
% 'Status' says why, 'List' lists nothing.
s = NorvaneUsb('Status');
expect_same(s.openError, 259);
expect_same(s.openReason, 'no device of the Norvane interface class is present');
expect_same(NorvaneUsb('List'), cell(0, 1));
