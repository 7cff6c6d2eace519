% Writes a scenario file from text, points the module at it and reloads the
% module, so that its next "Open" reads it.
function file = nv_use_text(text)
  persistent n;
  if isempty(n)
    n = 0;
  end
  n = n + 1;
  file = fullfile(getenv('NORVANE_TEST_TMP'), sprintf('scenario%d.json', n));
  fid = fopen(file, 'w');
  fprintf(fid, '%s', text);
  fclose(fid);
  setenv('NORVANE_SIM_SCENARIO', file);
  clear NorvaneUsb;
end
