%NorvaneUsb  Drive one Norvane device over USB.
%   RESULT = NorvaneUsb(COMMAND, DATA) runs COMMAND, a command name given as
%   a char array in single quotes, with DATA as its argument. The module
%   knows nothing of what the command words mean: your script composes them
%   as a uint32 array and interprets the results. No command raises an
%   error: a command that fails, or whose arguments are refused, gives 0
%   ('WriteCmd', 'Open') or an empty 0x0 result. A result is made only when
%   exactly one is requested.
%
%   For scripts that should stop loudly when something goes wrong, use the
%   toolbox in the same folder: norvane.Device opens the device, converts
%   arguments, returns uint32 and int16 columns and raises an error with an
%   identifier (norvane:timeout, norvane:badResponse, ...) for every failure.
%   See 'help norvane.Device'.
%
%   Command names are matched exactly and case-sensitively: 'vers', 'Vers '
%   and 'Ver' do nothing, as do NorvaneUsb() and NorvaneUsb(7). In MATLAB,
%   text in double quotes is a string object, not a char array, and is not
%   taken as a command name (see 'Where Octave and MATLAB differ').
%
%   Commands
%
%   V = NorvaneUsb('Vers')
%       The module's version as a 3x1 double, [0; 1; 0]. Needs no device.
%       Arguments after the name are ignored. With no result or with two or
%       more results requested it prints
%         NorvaneUsb GetVers :: Number of return parameters!!
%       and gives nothing.
%
%   OK = NorvaneUsb('Open')
%       Finds the first Norvane device (interface class
%       {E63702F7-ADB0-4991-A6E3-A1AC0D274644}) and opens it. Always prints
%         Norvane::Connect true     or     Norvane::Connect false
%       and, with one result requested, gives 1 or 0. 'Open' on an open link
%       releases it first once it has found the device. After a failed 'Open'
%       that found the device, reads give empty results and writes give 0
%       until the next successful 'Open'. One that found no device leaves an
%       open link open: reads and writes still reach it until 'Close'.
%       'Status' tells why it failed. A successful 'Open' resets both bulk
%       pipes, so a pipe the device stalled works again (a stalled pipe
%       fails every transfer, error 31, until then).
%
%   NorvaneUsb('Close')
%       Releases the device; a second 'Close' does nothing. It never gives a
%       result: with one requested it closes the link, then prints
%         NorvaneUsb close :: Does not support return parameter!!
%       Unloading the module (clear all, clear functions, clear NorvaneUsb,
%       quitting) also closes an open link, and every link of 'LinkOpen'.
%
%   OK = NorvaneUsb('WriteCmd', uint32(WORDS))
%       Sends WORDS (any shape, taken column by column) in one 2048-byte
%       command block: a 16-bit byte count, then the words, little-endian.
%       Gives 1 when the device took all 2048 bytes within 10000 ms, else 0.
%       At most 511 words; more, or WORDS not uint32, or a third argument:
%       nothing is sent and the result is 0. uint32([]) sends an empty block.
%
%   R = NorvaneUsb('ExecCmd', uint32(WORDS))
%       Sends WORDS as 'WriteCmd' does, reads the 4-byte response header
%       (its bits 31-16 give N, the response length in words, header
%       included), then the N-1 words of the body. R is the body as an
%       (N-1)x1 double column of unsigned 32-bit words (0 to 4294967295).
%       N may be 1 to 4097 (a body of at most 16384 bytes); a header alone
%       (N = 1) gives a 0x0 result. The header itself is never returned.
%       The empty body of a header alone is still asked for, with a read of
%       0 bytes that waits for a packet from the device: firmware should
%       send a zero-length packet after a header alone, or each such call
%       takes the full 10000 ms (the next call is in step either way).
%
%   R = NorvaneUsb('Read', int32(N))
%       Reads up to N bytes (0 to 16384). R holds floor(got/4) unsigned
%       32-bit words as a double column: 6 bytes give 1x1, 2 bytes 0x1,
%       nothing 0x0. Only the first element of the int32 array counts. A
%       count that is not int32 (e.g. the double 16), negative, too large or
%       empty, or a third argument: nothing is read, R is 0x0.
%
%   V = NorvaneUsb('ReadI16', int32(N))
%       As 'Read', but up to 524288 bytes returned as floor(got/2) signed
%       16-bit values (-32768 to 32767) in a double column; a trailing odd
%       byte is dropped (1 byte gives 0x1).
%
%   V = NorvaneUsb('GetData', uint32(WORDS))
%       Sends WORDS, reads the data block of B*2048 bytes, where
%       B = WORDS(4) - WORDS(3) (0 to 256), then reads and drops the
%       response that follows it. V is the block as a column of signed 16-bit
%       values (B*1024 of them, at most 262144), or 0x0 when it brought
%       nothing. Fewer than 4 words, WORDS(4) below WORDS(3) or more than 256
%       above it: refused before anything is sent, V is 0x0.
%
%   What happened, and results in their own classes
%
%   S = NorvaneUsb('Status')
%       A 1x1 struct describing the link and the last command that used it
%       ('Open', 'Close', 'WriteCmd', 'Read', 'ReadI16', 'ExecCmd',
%       'GetData' or a typed command below; 'Vers', 'Status' and 'List'
%       leave it as it was). Fields:
%         open           1 while a link is open, else 0
%         command        that command's name, '' before any
%         transfers      an n x 1 struct array of its transfers, in order:
%                        direction ('out' for the command block, 'in' for a
%                        read), asked and got (bytes), error (the system's
%                        error code, 0 for none) and gaveUp (1 when the
%                        10000 ms wait ran out and the transfer was
%                        cancelled). A transfer given up has error 0: the
%                        code its cancellation ends with (995,
%                        ERROR_OPERATION_ABORTED) is the module's doing, not
%                        the device's, and is not recorded; error is set only
%                        when the system reported a failure of the transfer.
%                        A command refused for its arguments, or
%                        run without a link, made none. At most 8 are kept:
%         dropped        how many more the command made (reading away an
%                        overlong response takes up to 16 reads)
%         responseWords  N of the last complete response header read, []
%                        when none arrived
%         openError      the error code of the step at which the last 'Open'
%                        failed, 0 when it succeeded or none was tried (259:
%                        no device; 5: access refused; where the system gives
%                        none, 50 for unusable pipes and 206 for a path too
%                        long; 0 when the reason is the platform's own, such
%                        as a scenario the simulation could not load)
%         openReason     one line saying why the last 'Open' failed, '' when
%                        it did not: no device present, access refused or
%                        held by another program, device gone, unusable
%                        pipes, out of memory, ...
%         platform       what stands behind the link: 'windows' (WinUSB),
%                        'libusb' (libusb-1.0, the real device on Linux and
%                        macOS) or 'simulation' (the simulated device)
%         version        the module's version as text, '0.1.0', the numbers
%                        'Vers' gives
%
%   C = NorvaneUsb('List')
%       The device paths of the present interfaces of the class, as an n x 1
%       cell of char arrays in enumeration order (0x1 when none): C{1} is
%       the device 'Open' opens. A path that cannot be read, or that is too
%       long to open, is listed as ''.
%
%   R = NorvaneUsb('ExecCmdTyped', uint32(WORDS))
%   R = NorvaneUsb('ReadTyped', int32(N))
%   V = NorvaneUsb('ReadI16Typed', int32(N))
%   V = NorvaneUsb('GetDataTyped', uint32(WORDS))
%       Exactly what 'ExecCmd', 'Read', 'ReadI16' and 'GetData' do, transfer
%       for transfer and refusal for refusal, with the same rows, but R is a
%       uint32 column and V an int16 column (a 0x0 of that class for
%       nothing), so that no doubles have to be converted back.
%   OK = NorvaneUsb('WriteCmdTyped', uint32(WORDS))
%       What 'WriteCmd' does.
%   [R, BAD] = NorvaneUsb('ExecCmdTyped', ...)   (and the others above)
%       Asked for a second result, the typed commands give BAD: 0 when the
%       arguments were taken, the link is open and every transfer ended as
%       it should (none gave up or failed, none moved fewer bytes than
%       asked, a response header announced 1 to 4097 words), 1 when
%       'Status' (or 'LinkStatus') has something to tell. A read that
%       brings fewer bytes than asked for gives 1 too.
%   [R, BAD] = NorvaneUsb('ExecCmdTyped', LINK, uint32(WORDS))   (and the
%       others, LINK first)
%       The same on the link whose open LINK numbers (uint32, as
%       'LinkOpen' and 'LinkStatus' give it); a number of no open link,
%       0 among them, reaches no device and gives BAD = 1. An empty result
%       is then a 0x1 column, and a count must be one number.
%
%   Several devices at once
%
%   L = NorvaneUsb('ListDevices')
%       The present interfaces, as 'List' gives them, as an n x 1 struct
%       array (0x1 when none) with fields path, vendorId and productId (the
%       USB ids, [] where the path does not tell them: the libusb
%       platform's paths) and serial (the device's serial number string
%       where the path has one, else '').
%   S = NorvaneUsb('LinkOpen', PATH)
%       Opens the device at PATH on a link of its own, beside the link of
%       'Open' and up to 16 such links at once. S has fields link (the
%       open's number, uint32, 0 when it failed), outcome ('open',
%       'notPresent', 'busy' for a device a link of this module holds,
%       'full' when 16 are open, 'failed' for the other reasons),
%       openError and openReason (as 'Status' gives them for 'Open', which
%       'LinkOpen' leaves as they were). Each open gets a number no other
%       open is given while the module stays loaded.
%   NorvaneUsb('LinkClose', LINK)
%       Releases a link opened by 'LinkOpen'; nothing for any other number.
%   S = NorvaneUsb('LinkStatus', LINK)
%       The link's own record: open, link (its open's number; LINK 0 is
%       the link of 'Open', whose number is given here), path, and the
%       command, transfers, dropped and responseWords of its last command,
%       as 'Status' gives them. An unplug, a stall or a time-out on one
%       link leaves the others working. Unloading the module closes every
%       link.
%
%   Time-outs
%       Every transfer waits at most 10000 ms for the device and is then
%       cancelled: a read that brings nothing gives an empty result, a write
%       that is not taken gives 0 ('WriteCmd'). 'ExecCmd' and 'GetData' make
%       their reads even after a failed send, so a dead device can cost 10 s
%       per read. Bytes the device sends beyond an announced length stay in
%       the pipe for the next read. A read ends when it has all it asked for
%       or at a short USB packet (a zero-length one too): a device that
%       sends fewer bytes than asked, but a whole number of full packets,
%       leaves the read waiting for more, or running on into what it sends
%       next.
%
%   Where Octave and MATLAB differ
%       In MATLAB, NorvaneUsb("Open") (double quotes) passes a string
%       object, not a char array: the module does nothing, prints nothing
%       and gives no result, so OK = NorvaneUsb("Open") raises MATLAB's
%       error for an output not assigned. Give command names in single
%       quotes. In Octave, double-quoted text is a char array and works.
%       Asking for a result that the module does not give (x = ... of
%       'Close', [a, b] = ... of 'Vers') is an error raised by the host, after
%       the module's message: MATLAB says 'One or more output arguments not
%       assigned during call to ...', Octave
%         value on right hand side of assignment is undefined
%       or 'element number 1 undefined in return list'. In Octave 7
%       'clear mex' does not unload a MEX function; use
%       'clear NorvaneUsb' or 'clear all' to unload it (and close every link).
%
%   The simulation variant (NorvaneUsb.mex for Octave on Linux)
%       Behaves byte for byte like the Windows module, with a simulated
%       device in place of the USB stack. The environment variable
%       NORVANE_SIM_SCENARIO names a JSON scenario file describing the
%       device: presence, pipes, replies to command words, generated data
%       blocks, faults and a transcript file. It is read when the module
%       first looks for a device; with none set no device is present. A bad
%       scenario leaves no device and 'Open' prints one line saying why,
%       before 'Norvane::Connect false'. A command block that no rule of the
%       scenario matches is taken and not answered; the first one of each
%       command code is said in one line ('NorvaneUsb simulation: no reply
%       rule matches command ...'), unless the scenario sets
%       "noteUnmatched": false. To switch scenarios in a session:
%         setenv('NORVANE_SIM_SCENARIO', 'other.json'); clear NorvaneUsb
%       See docs/scenarios.md and docs/octave.md.
%
%   Example (against examples/scenarios/daq.json)
%       NorvaneUsb('Open');
%       id = NorvaneUsb('ExecCmd', uint32(1));           % serial, firmware, channels
%       ok = NorvaneUsb('WriteCmd', uint32([16 50000 2])); % configure: 1
%       v = NorvaneUsb('GetData', uint32([48 0 0 4]));   % 4 blocks: 4096 values
%       plot(v);
%       NorvaneUsb('Close');
%
%   The scripts acquire.m, raw_module.m and faults.m in the examples folder
%   beside this file show the module and the toolbox at work.
%
%   See also norvane.Device, norvane.list.
