% A device declaring another interface class is not ours.
expect_open(false);
