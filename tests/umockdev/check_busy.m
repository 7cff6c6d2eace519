% Another program holds the interface: refused, as WinUSB refuses a second open.
expect_open(false);
expect_same(NorvaneUsb('WriteCmd', uint32(1)), 0);
s = NorvaneUsb('Status');
expect_same(s.openError, 5);
expect_same(strncmp(s.openReason, 'access refused', 14), true);
