// Which USB interfaces belong to a class: those that the device's Microsoft
// OS 2.0 descriptor set declares with that DeviceInterfaceGUIDs value, and
// the first interface of a device whose vendor:product pair is listed in
// NORVANE_USB_IDS. They are ordered by bus number, then by the port chain
// from the root hub down, then by interface number, so the index of a device
// does not change while the set of attached devices stays the same. An
// interface is named "usb:<bus>-<port>.<port>...:<interface>".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/seam/libusb/usb_port.h"

namespace UsbSeam {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr uint8_t kHubClass = 0x09;

struct OpenedDevice {
  ~OpenedDevice() {
    if (handle != nullptr) {
      libusb_close(handle);
    }
  }
  libusb_device_handle* handle = nullptr;
};

int FirstInterface(libusb_device* device) {
  const Config config = ConfigOf(device);
  if (config != nullptr && config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    return config->interface[0].altsetting[0].bInterfaceNumber;
  }
  return -1;
}

bool Listed(const libusb_device_descriptor& descriptor) {
  static const std::vector<UsbId> ids = ParseIdList(std::getenv("NORVANE_USB_IDS"));
  for (const UsbId& id : ids) {
    if (id.vendor == descriptor.idVendor && id.product == descriptor.idProduct) {
      return true;
    }
  }
  return false;
}

// The interfaces that the device's MS OS 2.0 descriptor set gives to the
// class named guidText. A device that cannot be opened (no permission)
// declares nothing.
std::vector<int> Declared(libusb_device* device, const libusb_device_descriptor& descriptor,
                          const std::string& guidText) {
  std::vector<int> out;
  // BOS descriptors exist from USB 2.01 on.
  if (descriptor.bcdUSB < 0x0201 || descriptor.bDeviceClass == kHubClass) {
    return out;
  }
  OpenedDevice opened;
  if (libusb_open(device, &opened.handle) != 0) {
    return out;
  }
  libusb_device_handle* handle = opened.handle;
  std::vector<uint8_t> bos(5);
  int got = libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, bos.data(), 5);
  DescriptorSetInfo info;
  if (got == 5) {
    bos.resize(static_cast<size_t>(bos[2] | bos[3] << 8));
    got = bos.size() >= 5 ? libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, bos.data(),
                                                  static_cast<int>(bos.size()))
                          : 0;
  }
  if (got > 0 && FindDescriptorSet(bos.data(), static_cast<size_t>(got), info) &&
      info.totalLength > 0) {
    std::vector<uint8_t> set(info.totalLength);
    got = libusb_control_transfer(
        handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE,
        info.vendorCode, 0, kMsOs20DescriptorIndex, set.data(), info.totalLength,
        kControlTimeoutMs);
    if (got > 0) {
      out = InterfacesDeclaring(set.data(), static_cast<size_t>(got), guidText);
    }
  }
  return out;
}

}  // namespace

libusb_context* Context() {
  static libusb_context* context = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (libusb_init(&context) != 0) {
      context = nullptr;
    }
  }
  return context;
}

DeviceList::DeviceList() : count(libusb_get_device_list(Context(), &devices)) {}

DeviceList::~DeviceList() {
  if (count >= 0) {
    libusb_free_device_list(devices, 1);
  }
}

Config ConfigOf(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0) {
    return nullptr;
  }
  return Config(config);
}

bool LocationOf(libusb_device* device, Location& location) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof(ports));
  if (n <= 0) {
    return false;
  }
  location.bus = libusb_get_bus_number(device);
  location.ports.assign(ports, ports + n);
  return true;
}

// Every device is present; a set of every class is not asked for.
DWORD UsbPort::Enumerate(const GUID* classGuid, bool, Emulated::Interfaces& out) {
  if (Context() == nullptr) {
    return ERROR_GEN_FAILURE;
  }
  if (classGuid == nullptr) {
    return ERROR_SUCCESS;
  }
  uint8_t raw[16];
  std::memcpy(raw, classGuid, sizeof(raw));
  const std::string guidText = GuidText(raw);
  const DeviceList list;
  for (ssize_t i = 0; i < list.count; ++i) {
    libusb_device* device = list.devices[i];
    libusb_device_descriptor descriptor;
    Location location;
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || !LocationOf(device, location)) {
      continue;
    }
    std::vector<int> interfaces;
    if (Listed(descriptor)) {
      interfaces.push_back(kWholeDevice);
    } else {
      interfaces = Declared(device, descriptor, guidText);
    }
    for (int number : interfaces) {
      if (number == kWholeDevice) {
        number = FirstInterface(device);
      }
      if (number < 0 || number > 255) {
        continue;
      }
      location.interfaceNumber = static_cast<uint8_t>(number);
      out.push_back(std::make_unique<UsbInterface>(location, device));
    }
  }
  const auto place = [](const std::unique_ptr<Emulated::Interface>& member) -> const Location& {
    return static_cast<const UsbInterface&>(*member).location;
  };
  std::sort(out.begin(), out.end(),
            [&](const auto& a, const auto& b) { return place(a) < place(b); });
  out.erase(std::unique(out.begin(), out.end(),
                        [&](const auto& a, const auto& b) { return place(a) == place(b); }),
            out.end());
  return ERROR_SUCCESS;
}

// The interface is looked for among every interface of every device, by the
// name Enumerate would give it.
std::unique_ptr<Emulated::Interface> UsbPort::Find(const std::string& path) {
  if (Context() == nullptr) {
    return nullptr;
  }
  const DeviceList list;
  for (ssize_t i = 0; i < list.count; ++i) {
    libusb_device* device = list.devices[i];
    Location location;
    const Config config = LocationOf(device, location) ? ConfigOf(device) : nullptr;
    for (int k = 0; config != nullptr && k < config->bNumInterfaces; ++k) {
      const libusb_interface& candidate = config->interface[k];
      if (candidate.num_altsetting > 0) {
        location.interfaceNumber = candidate.altsetting[0].bInterfaceNumber;
        if (FormatPath(location) == path) {
          return std::make_unique<UsbInterface>(location, device);
        }
      }
    }
  }
  return nullptr;
}

}  // namespace UsbSeam
