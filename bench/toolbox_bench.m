% The toolbox's cost in Octave on the simulation variant, against the
% scenario bench/octave_bench.json: each method of norvane.Device beside a
% trivial handle-class method making the same typed call (nvbench.Plain),
% and dev.getData of 256 blocks beside "GetDataTyped" itself, the same call
% on the same link that the method makes. The pairs are timed in alternating
% order, round after round, for about `seconds`; each ratio is the median
% over the rounds of the method's time over its baseline's in that round, so
% that both halves of a ratio see the same stretch of a shared machine.
% Arguments are of the classes the calls take (uint32 words, int32 counts),
% as the trivial method needs them to be. The trivial method names its link
% by number, as the toolbox's call does.
% The last two rows are no toolbox calls: the trivial method's getData of 256
% blocks over "GetDataTyped" and its exec over "ExecCmdTyped", what a method
% call alone costs Octave with a result of 512 KiB and of one word.
% In Octave, each side's fresh pages per call (minor page faults) are counted
% too: a call that gets its 512 KiB in pages the C library has just given
% back to the system pays for faulting them in again, which is the heap's
% doing, not the call's (scripts/bench-octave.sh fixes glibc's thresholds).
function toolbox_bench(moduleDir, seconds)
  addpath(moduleDir);
  dev = norvane.Device();
  % The same link, by the number of its open.
  s = NorvaneUsb('LinkStatus', uint32(0));
  plain = nvbench.Plain(s.link);
  exec = uint32([1 0]);
  quiet = uint32(4);
  refill = uint32(3);
  count = int32(4);
  one = uint32([2 0 0 1]);
  all256 = uint32([2 0 0 256]);
  % Each result once, the same both ways.
  assert(isequal(dev.exec(exec), plain.exec(exec), uint32(7)));
  assert(dev.write(quiet) && plain.write(quiet) == 1);
  assert(isequal(dev.getData(one), plain.getData(one)) && numel(dev.getData(one)) == 1024);
  assert(isequal(dev.getData(all256), NorvaneUsb('GetDataTyped', all256)));
  NorvaneUsb('WriteCmd', refill);
  assert(isequal(dev.read(count), plain.read(count)));
  assert(isequal(dev.readI16(count), plain.readI16(count), int16([3; 3])));
  NorvaneUsb('ReadTyped', int32(2048 - 16));
  % The toolbox's read gives a column even when nothing arrives, as the
  % named typed call does; the bare call on the link of "Open" gives 0 x 0.

  label = {'write', 'exec', 'read', 'readI16', 'getData (B=1)', 'getData (B=256)', ...
           'method (B=256)', 'method exec'};
  baseline = {'method', 'method', 'method', 'method', 'method', '"GetDataTyped"', ...
              '"GetDataTyped"', '"ExecCmdTyped"'};
  % Calls of each side per round. A side's reads share the block that a
  % "WriteCmd" of 3 queues just before them: 256 reads of 4 bytes a kind.
  per = [200 200 256 256 200 20 20 200];
  n = numel(label);
  link = s.link;
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  ratios = zeros(0, n);
  times = zeros(0, 2 * n);  % seconds per call: the toolbox's, then the baseline's
  faults = zeros(0, 2 * n);  % fresh pages per call, in the same order
  start = tic;
  pass = 0;
  while toc(start) < seconds
    pass = pass + 1;
    first = mod(pass, 2);  % which side goes first this round
    spent = zeros(2, n);
    fresh = zeros(2, n);
    for side = [first, 1 - first]
      for k = 1:n
        if k == 3
          NorvaneUsb('WriteCmd', refill);
        end
        if isOctave
          before = getrusage();
        end
        t = tic;
        if side == 0
          switch k
            case 1
              for i = 1:per(k), r = dev.write(quiet); end
            case 2
              for i = 1:per(k), r = dev.exec(exec); end
            case 3
              for i = 1:per(k), r = dev.read(count); end
            case 4
              for i = 1:per(k), r = dev.readI16(count); end
            case 5
              for i = 1:per(k), r = dev.getData(one); end
            case 6
              for i = 1:per(k), r = dev.getData(all256); end
            case 7
              for i = 1:per(k), r = plain.getData(all256); end
            case 8
              for i = 1:per(k), r = plain.exec(exec); end
          end
        else
          switch k
            case 1
              for i = 1:per(k), r = plain.write(quiet); end
            case 2
              for i = 1:per(k), r = plain.exec(exec); end
            case 3
              for i = 1:per(k), r = plain.read(count); end
            case 4
              for i = 1:per(k), r = plain.readI16(count); end
            case 5
              for i = 1:per(k), r = plain.getData(one); end
            case {6, 7}
              for i = 1:per(k), r = NorvaneUsb('GetDataTyped', link, all256); end
            case 8
              for i = 1:per(k), r = NorvaneUsb('ExecCmdTyped', link, exec); end
          end
        end
        spent(side + 1, k) = toc(t) / per(k);
        if isOctave
          after = getrusage();
          fresh(side + 1, k) = (after.minflt - before.minflt) / per(k);
        end
      end
    end
    ratios(end + 1, :) = spent(1, :) ./ spent(2, :); %#ok<AGROW>
    times(end + 1, :) = [spent(1, :), spent(2, :)]; %#ok<AGROW>
    faults(end + 1, :) = [fresh(1, :), fresh(2, :)]; %#ok<AGROW>
  end
  dev.close();
  us = 1e6 * median(times, 1);
  ratio = median(ratios, 1);
  pages = median(faults, 1);
  heap = getenv('GLIBC_TUNABLES');
  if isempty(heap)
    heap = 'glibc''s defaults';
  end
  fprintf('toolbox against its baselines: %d rounds; heap: %s\n', size(ratios, 1), heap);
  fprintf('%-16s %10s %15s %12s %8s %10s %10s\n', 'call', 'us', 'baseline', 'baseline us', ...
          'ratio', 'pages', 'base pages');
  for k = 1:n
    fprintf('%-16s %10.2f %15s %12.2f %8.3f %10.1f %10.1f\n', label{k}, us(k), baseline{k}, ...
            us(n + k), ratio(k), pages(k), pages(n + k));
  end
end
