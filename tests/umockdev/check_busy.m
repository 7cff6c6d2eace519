% Another program holds the interface: refused, as WinUSB refuses a second open.
expect_open(false);
expect_same(NorvaneUsb('WriteCmd', uint32(1)), 0);
