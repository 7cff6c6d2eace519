// Pure pieces of the libusb seam: the descriptors by which a USB device names
// its Windows interface class (BOS platform capability, Microsoft OS 2.0
// descriptor set), the device paths the seam hands out, and the list of
// devices named by vendor and product id. No I/O here.
#ifndef NORVANE_LINK_SEAM_LIBUSB_DESCRIPTORS_H
#define NORVANE_LINK_SEAM_LIBUSB_DESCRIPTORS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UsbSeam {

// Where the Microsoft OS 2.0 descriptor set is fetched from: a vendor
// request with bRequest = vendorCode, wIndex = 7, wLength = totalLength.
struct DescriptorSetInfo {
  uint32_t windowsVersion = 0;
  uint16_t totalLength = 0;
  uint8_t vendorCode = 0;
};

constexpr uint16_t kMsOs20DescriptorIndex = 7;

// Finds the MS OS 2.0 platform capability in a BOS descriptor (wTotalLength
// bytes of it). When it lists several descriptor sets, the one for the
// newest Windows version is taken. False when there is none.
bool FindDescriptorSet(const uint8_t* bos, size_t length, DescriptorSetInfo& info);

// The interface that a function subset (or, outside any, the whole device)
// gives to a class: kWholeDevice stands for the device's first interface.
constexpr int kWholeDevice = -1;

// The interfaces whose DeviceInterfaceGUID(s) registry property in the
// descriptor set names guidText (compared without regard to case), in the
// order the set lists them. Empty for a malformed set.
std::vector<int> InterfacesDeclaring(const uint8_t* set, size_t length,
                                     const std::string& guidText);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from the 16 bytes of a GUID in
// Windows' in-memory layout.
std::string GuidText(const uint8_t (&guid)[16]);

// A device's place: bus number and the ports from the root hub down.
struct Location {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  uint8_t interfaceNumber = 0;

  bool operator<(const Location& other) const;
  bool operator==(const Location& other) const;
};

// "usb:<bus>-<port>.<port>...:<interface>", e.g. "usb:1-2.4:0".
std::string FormatPath(const Location& location);
bool ParsePath(const char* path, Location& location);

struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// "1234:5678,abcd:ef01": hex vendor:product pairs separated by commas,
// semicolons or blanks. Entries that do not parse are skipped.
std::vector<UsbId> ParseIdList(const char* text);

}  // namespace UsbSeam

#endif  // NORVANE_LINK_SEAM_LIBUSB_DESCRIPTORS_H
