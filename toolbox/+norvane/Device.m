classdef Device < handle
%Device  A Norvane device, opened through the NorvaneUsb module; errors are raised.
%   DEV = norvane.Device() opens the first Norvane device present (the one
%   that NorvaneUsb('List') lists first). When none can be opened it raises
%   norvane:noDevice, saying why: no device present, access refused (another
%   program holds the device), device gone, unusable pipes, out of memory.
%
%   DEV = norvane.Device(PATH) opens the device at PATH, a path as
%   norvane.list() gives it; DEV = norvane.Device(K) opens the K-th device
%   of norvane.list(). Several such objects, on different devices, are open
%   at once, beside the one of norvane.Device(), and each call goes to its
%   own device: an unplug, a stall or a time-out on one leaves the others
%   working. The module keeps at most 16 devices open by path. These raise
%   norvane:noDevice when no device has that path (or fewer than K are
%   present) or it cannot be opened, and norvane:busy when the device is
%   already open in this module (by another norvane.Device), each with the
%   reason.
%
%   Unlike the module's own commands, which give 0 or an empty result when
%   something goes wrong, every method either does what it says or raises an
%   error with one of these identifiers:
%
%     norvane:badArgument    an argument of the wrong class, sparse, complex,
%                            NaN, a fraction or out of range (the message
%                            names the argument and what was wrong), or a
%                            missing or extra argument (the message gives
%                            the method's signature)
%     norvane:tooManyWords   more than 511 command words
%     norvane:badBlockCount  getData: WORDS(4) - WORDS(3) outside 0..256
%                            (in 32-bit arithmetic); nothing is sent
%     norvane:notOpen        the object is closed: by close, by a newer
%                            norvane.Device(), by NorvaneUsb('Close'), or
%                            loaded from a file (see below)
%     norvane:timeout        a transfer's wait of 10 s gave up
%     norvane:deviceGone     a transfer ended with an error: the device was
%                            unplugged or failed (the code is given); 31 is
%                            also a stalled pipe, which stays halted until
%                            the device is opened again
%     norvane:writeFailed    the device took less than the 2048-byte block,
%                            without an error
%     norvane:badResponse    a response header shorter than 4 bytes, one
%                            announcing N = 0 or N > 4097 words, or a body or
%                            data block shorter than announced (the message
%                            says what arrived)
%
%   Arguments: any real, non-sparse, integer-valued numeric or logical array
%   within range is taken (command words 0 to 4294967295, byte counts 0 to
%   the method's limit); results come in their own classes, uint32 for words
%   and int16 for values, always as columns.
%
%   Properties (read-only):
%     isOpen   true while this object holds the link
%     path     the path of the device when opened by path or number, ''
%              for norvane.Device()
%
%   Typing DEV (or disp(DEV)) shows whether it is open, and which module is
%   loaded: its platform ('windows', 'libusb' or 'simulation', as
%   NorvaneUsb('Status') gives it) and its version.
%
%   Methods:
%     ok = write(DEV, WORDS)     send command words
%     r = exec(DEV, WORDS)       send command words, return the response body
%     r = read(DEV, NBYTES)      read up to NBYTES bytes as uint32 words
%     v = readI16(DEV, NBYTES)   read up to NBYTES bytes as int16 values
%     v = getData(DEV, WORDS)    send words, return the data block of int16
%     close(DEV)                 release the device
%
%   The module holds one link for norvane.Device(). A second norvane.Device()
%   takes it: the first object becomes closed (its next use raises
%   norvane:notOpen) and never closes the link the second one holds.
%   close(DEV), delete(DEV), 'clear DEV' and DEV going out of scope release
%   the link when DEV holds it.
%   After delete(DEV) the object is gone, and what a later use raises is the
%   host's: MATLAB's error for an invalid or deleted object (Octave still
%   runs the method, which raises norvane:notOpen).
%
%   An object opened by path or number holds its own link, which nothing
%   but close(DEV) (or its going away, or the module's unload) releases.
%
%   A norvane.Device saved to a file (save) and loaded again comes back
%   closed: it never holds, uses or closes the link of the object it was
%   saved from. Open a new one with norvane.Device().
%
%   Example (against examples/scenarios/daq.json):
%     dev = norvane.Device();
%     id = dev.exec(1);                      % serial, firmware, channels
%     dev.write([16 50000 2]);               % configure
%     v = dev.getData([48 0 0 4]);           % 4 blocks of channel 0
%     plot(double(v));
%     clear dev                              % releases the device
%
%   Two boards at once:
%     boards = norvane.list();
%     a = norvane.Device(1);  b = norvane.Device(2);
%     ida = a.exec(1);  idb = b.exec(1);
%
%   See also norvane.list, NorvaneUsb.

  properties (Dependent, SetAccess = private)
    % true while this object holds the module's link
    isOpen
  end

  properties (SetAccess = private, Transient)
    % the device's path when opened by path or number; '' otherwise
    path = '';
  end

  properties (Access = private, Transient)
    % the number the module gave this object's open of its link (uint32); 0
    % for none. The module never gives a number twice while it is loaded, so
    % a number outlives its open harmlessly: a newer norvane.Device(), a
    % NorvaneUsb('Close') or an unload leaves it naming no link. Transient:
    % a copy loaded from a file (made without the constructor) has none, so
    % it can never take a live link for its own.
    link = uint32(0);
    % true for a device opened by path or number, false for the link of
    % norvane.Device()
    byPath = false;
  end

  methods
    function obj = Device(varargin)
      %Device  Opens the first Norvane device present, or the one named.
      %   DEV = norvane.Device() raises norvane:noDevice with the reason when
      %   no device can be opened. DEV = norvane.Device(PATH) and
      %   DEV = norvane.Device(K) open the device at PATH, or the K-th of
      %   norvane.list(), and raise norvane:noDevice or norvane:busy.
      if nargin > 1
        badCall('norvane.Device', ['DEV = norvane.Device(), DEV = norvane.Device(PATH) ' ...
                'or DEV = norvane.Device(K)'], nargin);
      end
      if nargin == 1
        [obj.link, obj.path] = openByPath(varargin{1});
        obj.byPath = true;
        return;
      end
      % The module prints the outcome of every open; the object says it by
      % raising or not. ok is made here, not only by evalc: MATLAB may take
      % a name that only eval creates for a function.
      ok = 0;
      printed = evalc('ok = NorvaneUsb(''Open'');'); %#ok<NASGU>
      s = NorvaneUsb('Status');
      if ok ~= 1
        if s.openError == 170
          error('norvane:busy', ['The first Norvane device could not be opened: %s ' ...
                '(by a norvane.Device opened by path; close it first).'], s.openReason);
        end
        if s.openError ~= 0
          error('norvane:noDevice', 'No Norvane device could be opened: %s (error %d).', ...
                s.openReason, s.openError);
        end
        % A reason the platform gives (a scenario it could not load) has no
        % system error code, and may end with a question.
        error('norvane:noDevice', 'No Norvane device could be opened: %s', s.openReason);
      end
      s = NorvaneUsb('LinkStatus', uint32(0));
      obj.link = s.link;
    end

    function v = get.isOpen(obj)
      v = holdsLink(obj.link);
    end

    function close(obj)
      %close  Releases the device, when this object holds it.
      %   close(DEV) does nothing for a closed object.
      if holdsLink(obj.link)
        if obj.byPath
          NorvaneUsb('LinkClose', obj.link);
        else
          NorvaneUsb('Close');
        end
      end
      obj.link = uint32(0);
    end

    function delete(obj)
      %delete  Releases the device, as close does.
      try
        obj.close();
      catch
        % An object going away must not raise.
      end
    end

    function disp(obj)
      %disp  Shows whether DEV is open, and the module's platform and version.
      try
        held = holdsLink(obj.link);
      catch
        % MATLAB: a deleted handle has no properties left to read.
        fprintf('  norvane.Device (deleted)\n');
        return;
      end
      s = NorvaneUsb('Status');
      state = 'closed';
      if held
        state = 'open';
      end
      fprintf('  norvane.Device (%s)\n', state);
      if ~isempty(obj.path)
        fprintf('    path:     %s\n', obj.path);
      end
      fprintf('    platform: %s\n    module:   NorvaneUsb %s\n', s.platform, s.version);
    end

    function ok = write(obj, words, varargin)
      %write  Sends command words in one 2048-byte command block.
      %   OK = DEV.write(WORDS) sends WORDS (up to 511 words, taken column by
      %   column) and gives true once the device took the whole block.
      %   Raises norvane:timeout, norvane:deviceGone or norvane:writeFailed
      %   when it did not.
      if nargin ~= 2
        badCall('write', 'OK = DEV.write(WORDS)', nargin - 1);
      end
      % The module takes uint32 words within bounds (real ones) as they
      % are and says whether all went well; anything else is looked into
      % only then.
      [ok, bad] = NorvaneUsb('WriteCmdTyped', obj.link, words);
      if bad
        again(obj.link, obj.byPath, 'write', 'WriteCmdTyped', words, ok);
      end
      ok = true;
    end

    function r = exec(obj, words, varargin)
      %exec  Sends command words and returns the response body.
      %   R = DEV.exec(WORDS) sends WORDS and returns the body of the
      %   device's response as a uint32 column (0x1 for a header alone).
      %   Raises norvane:timeout, norvane:deviceGone, norvane:writeFailed or
      %   norvane:badResponse.
      if nargin ~= 2
        badCall('exec', 'R = DEV.exec(WORDS)', nargin - 1);
      end
      [r, bad] = NorvaneUsb('ExecCmdTyped', obj.link, words);
      if bad
        r = again(obj.link, obj.byPath, 'exec', 'ExecCmdTyped', words, r);
      end
    end

    function r = read(obj, nbytes, varargin)
      %read  Reads up to NBYTES bytes as 32-bit words.
      %   R = DEV.read(NBYTES) reads up to NBYTES bytes (0 to 16384) and
      %   returns the whole words that arrived as a uint32 column; a device
      %   may send fewer bytes than asked for, and 1 to 3 trailing bytes are
      %   dropped. Raises norvane:timeout when nothing came within 10 s.
      if nargin ~= 2
        badCall('read', 'R = DEV.read(NBYTES)', nargin - 1);
      end
      [r, bad] = NorvaneUsb('ReadTyped', obj.link, nbytes);
      if bad
        r = again(obj.link, obj.byPath, 'read', 'ReadTyped', nbytes, r);
      end
    end

    function v = readI16(obj, nbytes, varargin)
      %readI16  Reads up to NBYTES bytes as signed 16-bit values.
      %   V = DEV.readI16(NBYTES) reads up to NBYTES bytes (0 to 524288) and
      %   returns the values that arrived as an int16 column (a trailing odd
      %   byte is dropped). Raises norvane:timeout when nothing came.
      if nargin ~= 2
        badCall('readI16', 'V = DEV.readI16(NBYTES)', nargin - 1);
      end
      [v, bad] = NorvaneUsb('ReadI16Typed', obj.link, nbytes);
      if bad
        v = again(obj.link, obj.byPath, 'readI16', 'ReadI16Typed', nbytes, v);
      end
    end

    function v = getData(obj, words, varargin)
      %getData  Sends command words and returns the data block that follows.
      %   V = DEV.getData(WORDS) sends WORDS (at least 4), reads the data
      %   block of B = WORDS(4) - WORDS(3) blocks of 1024 values (B from 0 to
      %   256) and the response after it, and returns the block as an int16
      %   column. Raises norvane:badBlockCount before anything is sent when
      %   B is out of range, and norvane:timeout, norvane:deviceGone,
      %   norvane:writeFailed or norvane:badResponse when the exchange did
      %   not complete.
      if nargin ~= 2
        badCall('getData', 'V = DEV.getData(WORDS)', nargin - 1);
      end
      [v, bad] = NorvaneUsb('GetDataTyped', obj.link, words);
      if bad
        v = again(obj.link, obj.byPath, 'getData', 'GetDataTyped', words, v);
      end
    end
  end
end

% --- Local functions: plain calls, which cost Octave less than methods, and
% which methods('norvane.Device') does not list. The data block is never
% passed to one: Octave copies it then.

% A method called with a missing or extra argument: the host's own error
% would name neither the method nor what it takes.
function badCall(what, signature, given)
  error('norvane:badArgument', '%s: %d arguments given; call it as %s', what, given, ...
        signature);
end

% Whether the open that gave the number is still the link's.
function held = holdsLink(link)
  held = false;
  if link ~= 0
    s = NorvaneUsb('LinkStatus', link);
    held = s.open == 1;
  end
end

% What each method's typed call takes, what the transfers are called in the
% messages, and the least number of words.
function [convert, roles, least, limit] = callOf(what)
  switch what
    case 'write'
      convert = 'words';
      roles = {'command block'};
      least = 0;
      limit = 0;
    case 'exec'
      convert = 'words';
      roles = {'command block', 'response header', 'response body'};
      least = 0;
      limit = 0;
    case 'read'
      convert = 'count';
      roles = {'read'};
      least = 0;
      limit = 16384;
    case 'readI16'
      convert = 'count';
      roles = {'read'};
      least = 0;
      limit = 524288;
    otherwise
      convert = 'words';
      roles = {'command block', 'data block', 'response header', 'response body'};
      least = 4;
      limit = 0;
  end
end

% A method's call that the module says did not go as it should: arguments
% it would not take (nothing was sent), a closed object, or a transfer
% that did not end as it should. Checks and converts the argument (raising
% what is wrong with it), refuses a closed object, makes the call again
% with the argument converted when nothing was sent, and raises for the
% first transfer that did not end as it should. r is what the first call
% gave.
function r = again(link, byPath, what, command, arg, r)
  [convert, roles, least, limit] = callOf(what);
  if strcmp(convert, 'words')
    x = toWords(arg, what, least);
    if least == 4
      mustCountBlocks(x);
    end
  else
    x = toCount(arg, what, limit);
  end
  mustBeOpen(link, byPath, what);
  s = NorvaneUsb('LinkStatus', link);
  if isempty(s.transfers)
    [r, bad] = NorvaneUsb(command, link, x);
    if ~bad
      return;
    end
  end
  judge(link, what, roles);
end

% Raises norvane:notOpen for an object whose link is closed, saying how.
function mustBeOpen(link, byPath, what)
  if link == 0
    error('norvane:notOpen', ['%s: this norvane.Device is closed (by close, or a ' ...
          'newer norvane.Device took the link)'], what);
  end
  s = NorvaneUsb('LinkStatus', link);
  if s.open == 1
    return;
  end
  if byPath
    error('norvane:notOpen', ['%s: the link was closed outside this object ' ...
          '(NorvaneUsb(''LinkClose''), or the module was unloaded)'], what);
  end
  now = NorvaneUsb('LinkStatus', uint32(0));
  if now.open == 1
    error('norvane:notOpen', ['%s: this norvane.Device is closed (by close, or a ' ...
          'newer norvane.Device took the link)'], what);
  end
  error('norvane:notOpen', ['%s: the link was closed outside this object ' ...
        '(NorvaneUsb(''Close''), or the module was unloaded)'], what);
end

% Opens the device at a path, or the k-th of norvane.list(), on a link of
% its own; gives the link's number and the path.
function [link, path] = openByPath(target)
  signature = 'DEV = norvane.Device(PATH) or DEV = norvane.Device(K)';
  if isa(target, 'string') && numel(target) == 1
    target = char(target);
  end
  if ischar(target) && (isempty(target) || size(target, 1) == 1)
    path = target;
  elseif (isnumeric(target) || islogical(target)) && numel(target) == 1
    mustBeIntegral(target, 'norvane.Device', 'K');
    present = norvane.list();
    if target < 1 || target > numel(present)
      error('norvane:noDevice', 'norvane.Device(%s): %d Norvane devices are present', ...
            num2str(target), numel(present));
    end
    path = present(double(target)).path;
  else
    error('norvane:badArgument', ['norvane.Device: the argument must be a path (text, as ' ...
          'norvane.list() gives it) or a device number; call it as %s'], signature);
  end
  r = NorvaneUsb('LinkOpen', path);
  link = r.link;
  switch r.outcome
    case 'open'
      return;
    case {'busy', 'full'}
      error('norvane:busy', 'The Norvane device %s could not be opened: %s (error %d).', ...
            path, r.openReason, r.openError);
  end
  error('norvane:noDevice', 'The Norvane device %s could not be opened: %s (error %d).', ...
        path, r.openReason, r.openError);
end

% The block count of getData out of range: the message gives it as the
% module forms it, modulo 2^32.
function mustCountBlocks(w)
  blocks = double(w(4)) - double(w(3));
  if blocks < 0
    blocks = blocks + 4294967296;
  end
  if blocks > 256
    error('norvane:badBlockCount', ['getData: WORDS(4) - WORDS(3) is %d (modulo 2^32); ' ...
          'a data block is 0 to 256 blocks'], blocks);
  end
end

% Raises the error for the first transfer of the link's last command that
% did not end as it should; roles names each transfer in order.
function judge(link, what, roles)
  s = NorvaneUsb('LinkStatus', link);
  t = s.transfers;
  if isempty(t)
    return;
  end
  gaveUp = [t.gaveUp];
  failed = [t.error];
  short = [t.got] < [t.asked];
  % Every transfer that went well, the common case, costs one test.
  n = s.responseWords;
  if ~any(gaveUp) && ~any(failed) && ~any(short) && (isempty(n) || (n > 0 && n <= 4097))
    return;
  end
  for k = 1:numel(t)
    role = roles{min(k, numel(roles))};
    if gaveUp(k)
      error('norvane:timeout', ['%s: the device did not answer within 10 s: the %s ' ...
            '(%d bytes asked, %d arrived) timed out'], what, role, t(k).asked, t(k).got);
    end
    if failed(k) == 31
      error('norvane:deviceGone', ['%s: the device was unplugged or failed: the %s ' ...
            'ended with error 31 (a device failure, or a stalled pipe, which stays ' ...
            'halted until the device is opened again)'], what, role);
    end
    if failed(k) ~= 0
      error('norvane:deviceGone', ['%s: the device was unplugged or failed: the %s ' ...
            'ended with error %d'], what, role, failed(k));
    end
    if strcmp(role, 'command block')
      if short(k)
        error('norvane:writeFailed', '%s: the device took %d of the %d bytes of the %s', ...
              what, t(k).got, t(k).asked, role);
      end
    elseif strcmp(role, 'response header')
      judgeHeader(what, t(k).got, s.responseWords);
    elseif ~strcmp(role, 'read') && short(k)
      error('norvane:badResponse', '%s: the %s brought %d of the %d bytes announced', ...
            what, role, t(k).got, t(k).asked);
    end
  end
end

function judgeHeader(what, got, words)
  if got < 4
    error('norvane:badResponse', ['%s: a response header of %d bytes arrived, ' ...
          '4 expected'], what, got);
  end
  if words == 0
    error('norvane:badResponse', '%s: the response header announces N = 0 words', what);
  end
  if words > 4097
    error('norvane:badResponse', ['%s: the response header announces N = %d words, ' ...
          'more than the 4097 that fit; the body was read away'], what, words);
  end
end

% Command words as uint32, or the error that says what is wrong.
function w = toWords(words, what, least)
  n = numel(words);
  % MATLAB has complex integers; they take the careful path, which refuses
  % them.
  if isa(words, 'uint32') && n <= 511 && n >= least && ~issparse(words) && isreal(words)
    w = words;
    return;
  end
  mustBeIntegral(words, what, 'WORDS');
  if n > 511
    error('norvane:tooManyWords', '%s: WORDS has %d words; a command block holds 511', ...
          what, n);
  end
  if n < least
    error('norvane:badArgument', '%s: WORDS has %d words; at least %d are needed', ...
          what, n, least);
  end
  mustBeWithin(words, what, 'WORDS', 4294967295);
  w = uint32(words);
end

% A byte count as int32, or the error that says what is wrong.
function n = toCount(nbytes, what, limit)
  mustBeIntegral(nbytes, what, 'NBYTES');
  if numel(nbytes) ~= 1
    error('norvane:badArgument', '%s: NBYTES must be one number, not %d', what, ...
          numel(nbytes));
  end
  mustBeWithin(nbytes, what, 'NBYTES', limit);
  n = int32(nbytes);
end

% Not mustBeInteger: that name is MATLAB's own validator.
function mustBeIntegral(x, what, name)
  if ~(isnumeric(x) || islogical(x))
    error('norvane:badArgument', '%s: %s must be numeric or logical, not %s', what, ...
          name, class(x));
  end
  if issparse(x)
    error('norvane:badArgument', '%s: %s must be full, not sparse', what, name);
  end
  if ~isreal(x)
    error('norvane:badArgument', '%s: %s must be real, not complex', what, name);
  end
  if isinteger(x) || islogical(x)
    return;
  end
  k = find(isnan(x(:)), 1);
  if ~isempty(k)
    error('norvane:badArgument', '%s: %s(%d) is NaN', what, name, k);
  end
  k = find(x(:) ~= fix(x(:)), 1);
  if ~isempty(k)
    error('norvane:badArgument', '%s: %s(%d) is %g, a fraction', what, name, k, x(k));
  end
end

function mustBeWithin(x, what, name, limit)
  k = find(x(:) < 0 | x(:) > limit, 1);
  if ~isempty(k)
    error('norvane:badArgument', '%s: %s(%d) is %s, out of range (0 to %d)', what, name, ...
          k, num2str(x(k)), limit);
  end
end
