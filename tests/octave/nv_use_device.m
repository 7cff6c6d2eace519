% A scenario of one device with the given replies (JSON text of the list)
% on the virtual clock; returns the transcript's path, emptied.
function log = nv_use_device(replies, extra)
  if nargin < 2
    extra = '';
  end
  log = fullfile(getenv('NORVANE_TEST_TMP'), 'transcript.txt');
  if exist(log, 'file')
    delete(log);
  end
  nv_use_text(sprintf('{"realTime": false, "transcript": "%s", "device": {%s"replies": %s}}', ...
                   log, extra, replies));
end
