// The port over libusb-1.0: which interfaces belong to a class, and their
// order and names, in discovery.cpp; opening them and moving bytes in
// transfers.cpp. What both need is here.
#ifndef NORVANE_LINK_SEAM_LIBUSB_USB_PORT_H
#define NORVANE_LINK_SEAM_LIBUSB_USB_PORT_H

#include <libusb.h>

#include <memory>
#include <string>

#include "link/seam/emulated/port.h"
#include "link/seam/libusb/descriptors.h"

namespace UsbSeam {

// The library's context, made on first use; null when libusb cannot start.
libusb_context* Context();

// Owners of what libusb hands out, released on every way out.
struct DeviceList {
  DeviceList();
  ~DeviceList();
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  libusb_device** devices = nullptr;
  ssize_t count = 0;
};

struct ConfigDeleter {
  void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using Config = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

// The active configuration's descriptor, or the first one's.
Config ConfigOf(libusb_device* device);
// Bus and ports of a device; false for a root hub or a chain too deep to name.
bool LocationOf(libusb_device* device, Location& location);

// One interface of a device, holding a reference to that device.
class UsbInterface : public Emulated::Interface {
 public:
  UsbInterface(const Location& where, libusb_device* device)
      : Interface(FormatPath(where)), location(where), device_(libusb_ref_device(device)) {}
  ~UsbInterface() override { libusb_unref_device(device_); }

  libusb_device* device() const { return device_; }
  const Location location;

 private:
  libusb_device* device_;
};

class UsbPort : public Emulated::Port {
 public:
  // discovery.cpp
  DWORD Enumerate(const GUID* classGuid, bool presentOnly, Emulated::Interfaces& out) override;
  std::unique_ptr<Emulated::Interface> Find(const std::string& path) override;
  // transfers.cpp
  std::unique_ptr<Emulated::OpenInterface> Open(const Emulated::Interface& which,
                                                DWORD& error) override;
  void Cancel(OVERLAPPED* record) override;
  void Finish(OVERLAPPED* record) override;
  bool Wait(HANDLE event, DWORD ms) override;
  // recording.cpp: what the recording has to say.
  const char* NextMessage() override;
};

}  // namespace UsbSeam

#endif  // NORVANE_LINK_SEAM_LIBUSB_USB_PORT_H
