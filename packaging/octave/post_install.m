function post_install(desc)
% Called by pkg install in the unpacked package: says plainly which module
% was built, and what the user does next.
fid = fopen(fullfile('src', 'platform'), 'r');
if fid < 0
  return;
end
platform = fgetl(fid);
why = fgetl(fid);
fclose(fid);
if strcmp(platform, 'LIBUSB')
  fprintf('norvane %s: built NorvaneUsb.mex for the real device, through libusb-1.0 (%s).\n', ...
          desc.version, why);
  rule = fullfile(desc.dir, '70-norvane.rules');
  if exist(rule, 'file')
    fprintf('  For access without root, install its udev rule:\n');
    fprintf('    sudo cp %s /etc/udev/rules.d/\n', rule);
    fprintf('    sudo udevadm control --reload && sudo udevadm trigger\n');
  end
else
  fprintf('norvane %s: built NorvaneUsb.mex with the simulated device, not the real one (%s).\n', ...
          desc.version, why);
  fprintf('  Point NORVANE_SIM_SCENARIO at a scenario file, e.g. %s\n', ...
          fullfile(desc.dir, 'examples', 'scenarios', 'daq.json'));
end
end
