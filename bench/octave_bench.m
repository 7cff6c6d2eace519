% Calls per second of NorvaneUsb through Octave on the simulation variant:
% "Vers", "ExecCmd" with a one-word response and "GetData" of 256 blocks,
% against the scenario bench/octave_bench.json (NORVANE_SIM_SCENARIO).
% The calls are timed in alternating rounds for about `seconds` in all, so
% that their ratios come from the same stretch of the machine's time.
% Two more baselines: "Vers" given the same uint32 argument as "ExecCmd"
% (Octave's cost of passing it, which "Vers" ignores), and double() of
% 262144 int16 values (Octave's cost of making and filling a result of the
% size that "GetData" of 256 blocks returns).
function octave_bench(moduleDir, seconds)
  addpath(moduleDir);
  out = evalc('NorvaneUsb(''Open'');');
  if isempty(strfind(out, 'Norvane::Connect true'))
    error('octave_bench: Open failed: %s', out);
  end
  exec = uint32([1 0]);
  getdata = uint32([2 0 0 256]);
  samples = int16(mod(0:262143, 65536) - 32768)';
  % Each result once, to be sure the calls do what is timed.
  assert(isequal(NorvaneUsb('Vers'), [0; 1; 0]));
  assert(isequal(NorvaneUsb('Vers', exec), [0; 1; 0]));
  assert(isequal(NorvaneUsb('ExecCmd', exec), 7));
  v = NorvaneUsb('GetData', getdata);
  assert(isequal(size(v), [262144 1]) && all(v == 7));

  label = {'Vers', 'Vers(uint32 argument)', 'ExecCmd (1 word)', 'GetData (B=256)', ...
           'double(int16 x 262144)'};
  per = [2000 2000 2000 20 20];  % calls of each per round
  spent = zeros(1, 5);
  calls = zeros(1, 5);
  start = tic;
  while toc(start) < seconds
    t = tic;
    for i = 1:per(1)
      r = NorvaneUsb('Vers');
    end
    spent(1) += toc(t);
    t = tic;
    for i = 1:per(2)
      r = NorvaneUsb('Vers', exec);
    end
    spent(2) += toc(t);
    t = tic;
    for i = 1:per(3)
      r = NorvaneUsb('ExecCmd', exec);
    end
    spent(3) += toc(t);
    t = tic;
    for i = 1:per(4)
      r = NorvaneUsb('GetData', getdata);
    end
    spent(4) += toc(t);
    t = tic;
    for i = 1:per(5)
      r = double(samples);
    end
    spent(5) += toc(t);
    calls += per;
  end
  NorvaneUsb('Close');
  rate = calls ./ spent;
  printf('%-24s %12s %12s %10s\n', 'call', 'calls/s', 'us/call', 'x Vers');
  for k = 1:numel(label)
    printf('%-24s %12.0f %12.2f %10.2f\n', label{k}, rate(k), 1e6 / rate(k), rate(1) / rate(k));
  end
  printf('ExecCmd (1 word): %.2f x Vers given the same argument\n', rate(2) / rate(3));
  printf('GetData (B=256): %.1f MB/s of data, %.2f x double() of as many values\n', ...
         rate(4) * 524288 / 1e6, rate(5) / rate(4));
end
