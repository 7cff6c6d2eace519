% Found by the interface class in its MS OS 2.0 descriptor set; one exchange.
expect_open(true);
r = NorvaneUsb('ExecCmd', uint32([1 2 3]));
expect_same(r, [1; 2; 3] + 4096);
NorvaneUsb('Close');
expect_same(NorvaneUsb('ExecCmd', uint32(1)), zeros(0, 0));
