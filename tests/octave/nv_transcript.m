function lines = nv_transcript(log)
  if ~exist(log, 'file')
    lines = {};
    return;
  end
  lines = strsplit(fileread(log), char(10));
  lines = lines(~cellfun(@isempty, lines));
end
