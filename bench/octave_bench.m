% Calls per second of NorvaneUsb through Octave on the simulation variant:
% "Vers", "ExecCmd" with a one-word response and "GetData" of 256 blocks,
% against the scenario bench/octave_bench.json (NORVANE_SIM_SCENARIO).
% The calls are timed in alternating rounds for about `seconds` in all, so
% that their ratios come from the same stretch of the machine's time; each
% call's figure is the median of its rounds, which a busy machine disturbs
% less than the mean.
% Baselines: "Vers" given the same uint32 argument as "ExecCmd" (Octave's
% cost of passing it, which "Vers" ignores), and double() of 262144 int16
% values (Octave's cost of making and filling a result of the size that
% "GetData" of 256 blocks returns).
% The toolbox: "GetDataTyped" (the same exchange, an int16 result), the
% toolbox's dev.getData over it, and int16() of the doubles "GetData" gives,
% the conversion that the typed command spares the toolbox; and the typed
% call followed by the "Status" call that the toolbox makes after it.
% The GetData ratio: "GetData" and "GetDataTyped" of 256 blocks of a
% constant, a sine and a noisy sine (word 2 of the command picks the rule),
% each over the floor double(typecast(zeros(524288,1,'uint8'),'int16')),
% Octave making a result of that size from as many bytes; the ratio is the
% median over the rounds of the call's time over the floor's in that round.
function octave_bench(moduleDir, seconds)
  addpath(moduleDir);
  dev = norvane.Device();
  exec = uint32([1 0]);
  getdata = uint32([2 0 0 256]);
  sine = uint32([2 1 0 256]);
  noisy = uint32([2 2 0 256]);
  samples = int16(mod(0:262143, 65536) - 32768)';
  raw = NorvaneUsb('GetData', getdata);
  % Each result once, to be sure the calls do what is timed.
  assert(isequal(NorvaneUsb('Vers'), [0; 1; 0]));
  assert(isequal(NorvaneUsb('Vers', exec), [0; 1; 0]));
  assert(isequal(NorvaneUsb('ExecCmd', exec), 7));
  assert(isequal(size(raw), [262144 1]) && all(raw == 7));
  assert(isequal(NorvaneUsb('GetDataTyped', getdata), int16(raw)));
  assert(isequal(dev.getData(getdata), int16(raw)));
  r = NorvaneUsb('GetData', sine);
  assert(isequal(size(r), [262144 1]) && max(r) == 12000 && min(r) == -12000);
  assert(isequal(NorvaneUsb('GetDataTyped', sine), int16(r)));
  r = NorvaneUsb('GetDataTyped', noisy);
  assert(isequal(size(r), [262144 1]) && isa(r, 'int16') && max(r) > 12000);

  label = {'Vers', 'Vers(uint32 argument)', 'ExecCmd (1 word)', 'GetData (B=256)', ...
           'double(int16 x 262144)', 'GetDataTyped (B=256)', 'dev.getData (B=256)', ...
           'int16(GetData result)', 'GetDataTyped + Status', 'floor (B=256)', ...
           'GetData sine', 'GetDataTyped sine', 'GetData noisy sine', ...
           'GetDataTyped noisy sine'};
  per = [2000 2000 2000 20 20 20 20 20 20 20 20 20 20 20];  % calls of each per round
  rounds = zeros(0, numel(label));  % seconds per call, one row per round
  start = tic;
  while toc(start) < seconds
    spent = zeros(1, numel(label));
    t = tic;
    for i = 1:per(1)
      r = NorvaneUsb('Vers');
    end
    spent(1) = spent(1) + toc(t);
    t = tic;
    for i = 1:per(2)
      r = NorvaneUsb('Vers', exec);
    end
    spent(2) = spent(2) + toc(t);
    t = tic;
    for i = 1:per(3)
      r = NorvaneUsb('ExecCmd', exec);
    end
    spent(3) = spent(3) + toc(t);
    t = tic;
    for i = 1:per(4)
      r = NorvaneUsb('GetData', getdata);
    end
    spent(4) = spent(4) + toc(t);
    t = tic;
    for i = 1:per(5)
      r = double(samples);
    end
    spent(5) = spent(5) + toc(t);
    t = tic;
    for i = 1:per(6)
      r = NorvaneUsb('GetDataTyped', getdata);
    end
    spent(6) = spent(6) + toc(t);
    t = tic;
    for i = 1:per(7)
      r = dev.getData(getdata);
    end
    spent(7) = spent(7) + toc(t);
    t = tic;
    for i = 1:per(8)
      r = int16(raw);
    end
    spent(8) = spent(8) + toc(t);
    t = tic;
    for i = 1:per(9)
      r = NorvaneUsb('GetDataTyped', getdata);
      s = NorvaneUsb('Status');
    end
    spent(9) = spent(9) + toc(t);
    t = tic;
    for i = 1:per(10)
      r = double(typecast(zeros(524288, 1, 'uint8'), 'int16'));
    end
    spent(10) = spent(10) + toc(t);
    t = tic;
    for i = 1:per(11)
      r = NorvaneUsb('GetData', sine);
    end
    spent(11) = spent(11) + toc(t);
    t = tic;
    for i = 1:per(12)
      r = NorvaneUsb('GetDataTyped', sine);
    end
    spent(12) = spent(12) + toc(t);
    t = tic;
    for i = 1:per(13)
      r = NorvaneUsb('GetData', noisy);
    end
    spent(13) = spent(13) + toc(t);
    t = tic;
    for i = 1:per(14)
      r = NorvaneUsb('GetDataTyped', noisy);
    end
    spent(14) = spent(14) + toc(t);
    rounds(end + 1, :) = spent ./ per; %#ok<AGROW>
  end
  dev.close();
  us = 1e6 * median(rounds, 1);
  rate = 1e6 ./ us;
  fprintf('%d rounds\n', size(rounds, 1));
  fprintf('%-24s %12s %12s %10s\n', 'call', 'calls/s', 'us/call', 'x Vers');
  for k = 1:numel(label)
    fprintf('%-24s %12.0f %12.2f %10.2f\n', label{k}, rate(k), us(k), rate(1) / rate(k));
  end
  fprintf('ExecCmd (1 word): %.2f x Vers given the same argument\n', rate(2) / rate(3));
  fprintf('GetData (B=256): %.1f MB/s of data, %.2f x double() of as many values\n', ...
          rate(4) * 524288 / 1e6, rate(5) / rate(4));
  % No measure of the method's cost: the first "GetDataTyped" of each round
  % frees the 2 MiB result of the double() loop before it, which costs that
  % loop's average some 10-40 us and dev.getData's nothing; toolbox_bench.m
  % times the method beside the call in alternating pairs.
  fprintf(['dev.getData (B=256): %.1f us over GetDataTyped (%.1f %% of GetData), ' ...
           '%.1f us of it the Status call; int16() of the GetData result would add ' ...
           '%.1f %% of GetData\n'], us(7) - us(6), 100 * (us(7) - us(6)) / us(4), ...
          us(9) - us(6), 100 * us(8) / us(4));
  % Each call over the floor of its own round, then the median of that.
  ratio = median(rounds ./ repmat(rounds(:, 10), 1, numel(label)), 1);
  fprintf('GetData ratio (B=256, median over rounds of the call over the floor, %.2f us):\n', ...
          us(10));
  fprintf('%-12s %12s %14s\n', 'data', 'GetData', 'GetDataTyped');
  fprintf('%-12s %12.2f %14.2f\n', 'constant', ratio(4), ratio(6));
  fprintf('%-12s %12.2f %14.2f\n', 'sine', ratio(11), ratio(12));
  fprintf('%-12s %12.2f %14.2f\n', 'noisy sine', ratio(13), ratio(14));
end
