% Two devices of the class: index 0 is the one on the lower port (2), not the
% one attached first (3).
expect_open(true);
expect_same(NorvaneUsb('ExecCmd', uint32(5)), 5 + 2 * 4096);
NorvaneUsb('Close');
