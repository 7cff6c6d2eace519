% Responses of a header alone, from firmware that sends a zero-length packet
% after it and from firmware that does not: two of each back to back stay in
% step. Without the packet, the body read of 0 bytes waits out its 10 s.
expect_open(true);
tag = 4096;
tic;
expect_same(NorvaneUsb('ExecCmd', uint32([])), zeros(0, 0));
expect_same(NorvaneUsb('ExecCmd', uint32([])), zeros(0, 0));
assert(toc < 5);
expect_same(NorvaneUsb('ExecCmd', uint32(1)), 1 + tag);
for k = 1:2
  tic;
  expect_same(NorvaneUsb('ExecCmd', uint32(hex2dec('F0000001'))), zeros(0, 0));
  waited = toc;
  assert(waited >= 9);
  s = NorvaneUsb('Status');
  expect_same([s.transfers.asked; s.transfers.got; s.transfers.gaveUp], ...
              [2048 4 0; 2048 4 0; 0 0 1]);
end
expect_same(NorvaneUsb('ExecCmd', uint32(2)), 2 + tag);
NorvaneUsb('Close');
