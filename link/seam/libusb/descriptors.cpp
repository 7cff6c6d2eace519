#include "link/seam/libusb/descriptors.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace UsbSeam {

namespace {

constexpr uint8_t kBosType = 0x0F;
constexpr uint8_t kCapabilityType = 0x10;
constexpr uint8_t kPlatformCapability = 0x05;
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} in its wire (little-endian) layout.
constexpr uint8_t kMsOs20Platform[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                         0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

constexpr uint16_t kSetHeader = 0x00;
constexpr uint16_t kFunctionSubset = 0x02;
constexpr uint16_t kRegistryProperty = 0x04;
constexpr uint16_t kRegSz = 1;
constexpr uint16_t kRegMultiSz = 7;

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

// UTF-16LE text of `bytes` bytes as ASCII, cut at the first NUL; any
// character beyond ASCII becomes '?', which matches no GUID or name.
std::vector<std::string> Utf16Strings(const uint8_t* p, size_t bytes) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t c = Le16(p + i);
    if (c == 0) {
      out.emplace_back();
    } else {
      out.back() += c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  if (out.back().empty()) {
    out.pop_back();
  }
  return out;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether one registry property descriptor (wLength bytes at p) declares
// guidText as the interface class.
bool PropertyDeclares(const uint8_t* p, size_t length, const std::string& guidText) {
  if (length < 10) {
    return false;
  }
  const uint16_t type = Le16(p + 4);
  const uint16_t nameLength = Le16(p + 6);
  // UTF-16 text comes in whole characters.
  if (nameLength % 2 != 0 || static_cast<size_t>(8) + nameLength + 2 > length) {
    return false;
  }
  const std::vector<std::string> name = Utf16Strings(p + 8, nameLength);
  if (name.size() != 1 || (name[0] != "DeviceInterfaceGUIDs" && name[0] != "DeviceInterfaceGUID")) {
    return false;
  }
  const uint8_t* data = p + 8 + nameLength;
  const uint16_t dataLength = Le16(data);
  if (dataLength % 2 != 0 || static_cast<size_t>(10) + nameLength + dataLength > length ||
      (type != kRegSz && type != kRegMultiSz)) {
    return false;
  }
  for (const std::string& value : Utf16Strings(data + 2, dataLength)) {
    if (SameText(value, guidText)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindDescriptorSet(const uint8_t* bos, size_t length, DescriptorSetInfo& info) {
  if (length < 5 || bos[0] < 5 || bos[1] != kBosType) {
    return false;
  }
  const size_t total = Le16(bos + 2) < length ? Le16(bos + 2) : length;
  bool found = false;
  for (size_t at = bos[0]; at + 3 <= total;) {
    const uint8_t* cap = bos + at;
    const size_t capLength = cap[0];
    if (capLength < 3 || at + capLength > total) {
      break;
    }
    if (cap[1] == kCapabilityType && cap[2] == kPlatformCapability && capLength >= 20 &&
        std::memcmp(cap + 4, kMsOs20Platform, 16) == 0) {
      for (size_t s = 20; s + 8 <= capLength; s += 8) {
        DescriptorSetInfo candidate;
        candidate.windowsVersion = Le32(cap + s);
        candidate.totalLength = Le16(cap + s + 4);
        candidate.vendorCode = cap[s + 6];
        if (!found || candidate.windowsVersion > info.windowsVersion) {
          info = candidate;
          found = true;
        }
      }
    }
    at += capLength;
  }
  return found;
}

std::vector<int> InterfacesDeclaring(const uint8_t* set, size_t length,
                                     const std::string& guidText) {
  std::vector<int> out;
  if (length < 10 || Le16(set) != 10 || Le16(set + 2) != kSetHeader) {
    return out;
  }
  const size_t total = Le16(set + 8) < length ? Le16(set + 8) : length;
  int scope = kWholeDevice;
  size_t scopeEnd = total;
  for (size_t at = 10; at + 4 <= total;) {
    const uint8_t* d = set + at;
    const size_t dLength = Le16(d);
    if (dLength < 4 || at + dLength > total) {
      break;
    }
    if (at >= scopeEnd) {
      scope = kWholeDevice;
      scopeEnd = total;
    }
    const uint16_t type = Le16(d + 2);
    if (type == kFunctionSubset && dLength >= 8) {
      scope = d[4];
      scopeEnd = at + Le16(d + 6);
    } else if (type == kRegistryProperty && PropertyDeclares(d, dLength, guidText)) {
      bool known = false;
      for (int i : out) {
        known = known || i == scope;
      }
      if (!known) {
        out.push_back(scope);
      }
    }
    at += dLength;
  }
  return out;
}

std::string GuidText(const uint8_t (&g)[16]) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(g),
                Le16(g + 4), Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

bool Location::operator<(const Location& other) const {
  return std::tie(bus, ports, interfaceNumber) <
         std::tie(other.bus, other.ports, other.interfaceNumber);
}

bool Location::operator==(const Location& other) const {
  return bus == other.bus && ports == other.ports && interfaceNumber == other.interfaceNumber;
}

std::string FormatPath(const Location& location) {
  std::string path = "usb:" + std::to_string(location.bus) + "-";
  for (size_t i = 0; i < location.ports.size(); ++i) {
    path += (i > 0 ? "." : "") + std::to_string(location.ports[i]);
  }
  return path + ":" + std::to_string(location.interfaceNumber);
}

namespace {

// A decimal number from 0 to limit at p; advances p past it.
bool Number(const char*& p, unsigned limit, unsigned& value) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + static_cast<unsigned>(*p++ - '0');
    if (value > limit) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParsePath(const char* path, Location& location) {
  if (path == nullptr || std::strncmp(path, "usb:", 4) != 0) {
    return false;
  }
  const char* p = path + 4;
  Location out;
  unsigned value = 0;
  if (!Number(p, 255, value) || *p++ != '-') {
    return false;
  }
  out.bus = static_cast<uint8_t>(value);
  do {
    if (!Number(p, 255, value) || out.ports.size() >= 7) {
      return false;
    }
    out.ports.push_back(static_cast<uint8_t>(value));
  } while (*p == '.' && *++p != '\0');
  if (*p++ != ':' || !Number(p, 255, value) || *p != '\0') {
    return false;
  }
  out.interfaceNumber = static_cast<uint8_t>(value);
  location = out;
  return true;
}

std::vector<UsbId> ParseIdList(const char* text) {
  std::vector<UsbId> out;
  if (text == nullptr) {
    return out;
  }
  std::string entry;
  const auto take = [&]() {
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && colon > 0 && colon <= 4 && entry.size() - colon - 1 > 0 &&
        entry.size() - colon - 1 <= 4 &&
        entry.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos &&
        entry.find(':', colon + 1) == std::string::npos) {
      UsbId id;
      id.vendor = static_cast<uint16_t>(std::strtoul(entry.substr(0, colon).c_str(), nullptr, 16));
      id.product =
          static_cast<uint16_t>(std::strtoul(entry.substr(colon + 1).c_str(), nullptr, 16));
      out.push_back(id);
    }
    entry.clear();
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',' || *p == ';' || std::isspace(static_cast<unsigned char>(*p))) {
      take();
    } else {
      entry += *p;
    }
  }
  take();
  return out;
}

}  // namespace UsbSeam
