function lines = nv_transcript(log)
% The transcript's events (JSON Lines), one short line of facts each, as
% tests/support/transcript_summary.h renders them: 'open', 'command N w1 ...',
% 'response h b1 ...', 'data LENGTH', with '(silent)', '(stall)',
% '(error E)', '(sent N bytes)', '(zlp)' for how a part went out,
% 'write refused (error E)', 'write never taken', 'write took N of M bytes',
% 'dropped', '(N lines lost)', 'mismatch N w1 ... recorded r1 ...'. A line
% that is not an event stops the test.
  if ~exist(log, 'file')
    lines = {};
    return;
  end
  raw = strsplit(fileread(log), char(10));
  raw = raw(~cellfun(@isempty, raw));
  lines = {};
  for i = 1:numel(raw)
    e = jsondecode(raw{i});
    nv_check(isstruct(e) && isfield(e, 't') && isfield(e, 'kind'), ...
             'transcript line %d is not an event: %s', i, raw{i});
    lines{i} = summary(e);
  end
end

function text = summary(e)
  switch e.kind
    case 'command'
      text = sprintf('command %d%s', numel(e.words), joined(e.words));
    case 'response'
      text = ['response' joined(e.words) how_sent(e, 4 * numel(e.words))];
    case 'data'
      text = sprintf('data %d%s', e.length, how_sent(e, e.length));
    case 'write'
      switch e.outcome
        case 'refused'
          text = sprintf('write refused (error %d)', e.error);
        case 'taken in part'
          text = sprintf('write took %d of %d bytes', e.took, e.offered);
        otherwise
          text = ['write ' e.outcome];
      end
    case 'lost'
      if e.count == 1
        text = '(1 line lost)';
      else
        text = sprintf('(%d lines lost)', e.count);
      end
    case 'mismatch'
      text = sprintf('mismatch %d%s', e.command, joined(e.words));
      if isfield(e, 'recorded')
        text = [text ' recorded' joined(e.recorded)];
      else
        text = [text ' ' e.outcome];
      end
    otherwise
      text = e.kind;
  end
end

function text = joined(words)
  text = '';
  if ~isempty(words)
    text = sprintf(' %.0f', words);
  end
end

function text = how_sent(e, nominal)
  outcome = '';
  if isfield(e, 'outcome')
    outcome = e.outcome;
  end
  if strcmp(outcome, 'silent') || strcmp(outcome, 'stall')
    text = [' (' outcome ')'];
    return;
  end
  text = '';
  sent = numel(e.bytes) / 2;
  if sent ~= nominal
    text = sprintf(' (sent %d bytes)', sent);
  end
  if strcmp(outcome, 'error')
    text = [text sprintf(' (error %d)', e.error)];
  end
  if isfield(e, 'zlp') && e.zlp
    text = [text ' (zlp)'];
  end
end
