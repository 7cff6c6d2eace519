% Two functions; the descriptor set gives the class to interface 1 only,
% which is opened with its own pipes.
expect_open(true);
expect_same(NorvaneUsb('ExecCmd', uint32([1 2])), [1; 2] + 4096);
NorvaneUsb('Close');
