% The same device, not listed: nothing declares the class.
expect_open(false);
