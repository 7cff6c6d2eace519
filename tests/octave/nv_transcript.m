function lines = nv_transcript(log)
  if !exist(log, 'file')
    lines = {};
    return;
  end
  lines = strsplit(fileread(log), "\n");
  lines = lines(!cellfun(@isempty, lines));
end
