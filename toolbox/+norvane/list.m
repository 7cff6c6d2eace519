function devices = list()
%list  The Norvane devices present, for norvane.Device to open.
%   DEVICES = norvane.list() gives an N x 1 struct array, one element per
%   present Norvane device in the order NorvaneUsb('List') gives them, with
%   the fields:
%     path       the path norvane.Device(PATH) (and 'Open') opens it by
%     vendorId   its USB vendor id, [] where the platform does not tell it
%     productId  its USB product id, [] likewise
%     serial     its serial number string, '' when it has none (or the
%                platform does not tell it)
%   With no device present it gives a 0 x 1 struct array with these fields.
%   On Windows the ids and the serial number come from the device's path;
%   the libusb platform's paths (bus and ports) tell neither.
%
%   Example:
%     boards = norvane.list();
%     for k = 1:numel(boards)
%       fprintf('%d: %s (serial %s)\n', k, boards(k).path, boards(k).serial);
%     end
%     dev = norvane.Device(boards(1).path);   % or norvane.Device(1)
%
%   See also norvane.Device.
  devices = NorvaneUsb('ListDevices');
end
