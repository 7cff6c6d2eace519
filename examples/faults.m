% faults.m  What a script sees when the device misbehaves, against the
% faulty example device in examples/scenarios/flaky.json (virtual clock, so
% its time-outs pass at once). No command raises an error: each fault shows
% as an empty or short result, or as a 0 from "WriteCmd".
%
% Run:  octave-cli --norc examples/faults.m
% (from a folder other than the sources' root, with the module on the path).

here = fileparts(mfilename('fullpath'));
setenv('NORVANE_SIM_SCENARIO', fullfile(here, 'scenarios', 'flaky.json'));
clear NorvaneUsb   % read the scenario afresh at the next "Open"

NorvaneUsb('Open');

id = NorvaneUsb('ExecCmd', uint32(1));
fprintf('identify, device silent:        %s (empty after the 10 s wait)\n', mat2str(size(id)));

status = NorvaneUsb('ExecCmd', uint32(32));
fprintf('status, response 4 bytes short: %s (one word instead of two)\n', mat2str(status'));

ok = NorvaneUsb('WriteCmd', uint32([16 50000 2]));
fprintf('configure, write refused:       %d\n', ok);

v = NorvaneUsb('GetData', uint32([48 0 0 1]));
fprintf('acquire, block 1024 bytes short: %d values instead of 1024\n', numel(v));

% The response to "GetData" came after the wait had given up: it is still
% in the pipe and meets the next read, which takes it for its own header.
status = NorvaneUsb('ExecCmd', uint32(32));
fprintf('status after the late response: %s (the stale response''s body)\n', mat2str(status'));

NorvaneUsb('Close');
