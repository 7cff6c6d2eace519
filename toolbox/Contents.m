% NorvaneUsb  Drive one Norvane device over USB.
% Version 0.1.0 18-Dec-2026
%
% The module
%   NorvaneUsb     - its commands: 'Open', 'Close', 'WriteCmd', 'ExecCmd',
%                    'Read', 'ReadI16', 'GetData', 'Vers', 'Status', 'List',
%                    the typed ones, and for several devices at once
%                    'ListDevices', 'LinkOpen', 'LinkClose' and 'LinkStatus'
%                    ('help NorvaneUsb')
%
% The toolbox (package norvane, 'help norvane')
%   norvane.Device - opens the device, or the one named by path or number;
%                    its methods raise an error with an identifier for
%                    every failure ('help norvane.Device')
%   norvane.list   - the devices present ('help norvane.list')
%
% The examples and the documents are in the folders examples and docs
% beside this file; they are not on the path.
