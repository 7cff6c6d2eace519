% Every command against the emulated device, through real libusb.
expect_open(true);
tag = 4096;

% WriteCmd, then the response read by hand: header N = 4, three words.
expect_same(NorvaneUsb('WriteCmd', uint32([10 20 30])), 1);
expect_same(NorvaneUsb('Read', int32(16)), [4 * 65536 + 7; 10 + tag; 20 + tag; 30 + tag]);

% A read asking for more than the device sends ends short, with what came.
expect_same(NorvaneUsb('WriteCmd', uint32(3)), 1);
expect_same(NorvaneUsb('Read', int32(16)), [2 * 65536 + 7; 3 + tag]);
% ... also when the response is more than one packet: 600 bytes, a full
% packet of 512 and a short one of 88, end a read of 2048.
expect_same(NorvaneUsb('WriteCmd', uint32(ones(1, 149))), 1);
expect_same(numel(NorvaneUsb('Read', int32(2048))), 150);
% A read asking for less than the packet gets its part; the rest waits for
% the next read.
expect_same(NorvaneUsb('WriteCmd', uint32([10 20 30])), 1);
expect_same(NorvaneUsb('Read', int32(8)), [4 * 65536 + 7; 10 + tag]);
expect_same(NorvaneUsb('Read', int32(8)), [20 + tag; 30 + tag]);

% Words with the top bit set come back unsigned; a word that wraps gives 0.
r = NorvaneUsb('ExecCmd', uint32([4294967295 - tag, 4294967295 - tag + 1, 2147483648]));
expect_same(r, [4294967295; 0; 2147483648 + tag]);

% A command of no words: a header alone, an empty body.
expect_same(NorvaneUsb('ExecCmd', uint32([])), zeros(0, 0));

% GetData: (7 - 5) blocks of 2048 bytes, then the response, read and dropped.
v = NorvaneUsb('GetData', uint32([2 0 5 7]));
expect_same(size(v), [2048 1]);
expect_same(v, (0:2047)' - 1000);
% Nothing of that response is left over for the next exchange.
expect_same(NorvaneUsb('ExecCmd', uint32(9)), 9 + tag);

% No blocks: an empty result, and the response is still taken.
expect_same(NorvaneUsb('GetData', uint32([2 0 3 3])), zeros(0, 0));
expect_same(NorvaneUsb('ExecCmd', uint32(11)), 11 + tag);

% ReadI16 of a response: FF FF comes out as -1.
expect_same(NorvaneUsb('WriteCmd', uint32(4294967295 - tag)), 1);
expect_same(NorvaneUsb('ReadI16', int32(8)), [7; 2; -1; -1]);

% What the exchange was, and the typed commands: the same transfers.
r = NorvaneUsb('ExecCmdTyped', uint32([1 2 3]));
expect_same(r, uint32([1; 2; 3] + tag));
s = NorvaneUsb('Status');
expect_same(s.command, 'ExecCmdTyped');
expect_same({s.transfers.direction}, {'out', 'in', 'in'});
expect_same([s.transfers.asked; s.transfers.got], [2048 4 12; 2048 4 12]);
expect_same(s.responseWords, 4);
v = NorvaneUsb('GetDataTyped', uint32([2 0 5 7]));
expect_same(v, int16((0:2047)' - 1000));
expect_same(NorvaneUsb('ExecCmdTyped', uint32(9)), uint32(9 + tag));
expect_same(NorvaneUsb('WriteCmd', uint32(4294967295 - tag)), 1);
expect_same(NorvaneUsb('ReadI16Typed', int32(8)), int16([7; 2; -1; -1]));

% A stall: the bulk IN endpoint halts, and every exchange fails until the
% pipe is reset; "Open" resets both pipes.
expect_same(NorvaneUsb('ExecCmd', uint32(hex2dec('F0000006'))), zeros(0, 0));
expect_same(NorvaneUsb('ExecCmd', uint32(5)), zeros(0, 0));
s = NorvaneUsb('Status');
expect_same(s.transfers(2).error, 31);
NorvaneUsb('Close');
expect_open(true);
expect_same(NorvaneUsb('ExecCmd', uint32(5)), 5 + tag);

% Close, open again, exchange again.
NorvaneUsb('Close');
expect_same(NorvaneUsb('Read', int32(4)), zeros(0, 0));
expect_open(true);
expect_same(NorvaneUsb('ExecCmd', uint32(1)), 1 + tag);
NorvaneUsb('Close');
