% No BOS descriptor: found only because NORVANE_USB_IDS names it.
expect_open(true);
expect_same(NorvaneUsb('ExecCmd', uint32([7 8])), [7; 8] + 4096);
NorvaneUsb('Close');
