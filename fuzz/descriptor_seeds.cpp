// Writes the descriptor fuzzer's seeds (input layout in descriptors_fuzzer.cpp)
// into the directory given, from the same descriptor builders the tests use.
// Run by fuzz/make_descriptor_corpus.sh.
#include <cstdio>
#include <string>

#include "tests/support/usb_descriptors.h"

namespace {

using UsbTest::Bytes;
using UsbTest::Join;

constexpr const char* kOther = "{00000000-1111-2222-3333-444444444444}";
const std::string kClass = UsbTest::kNorvaneGuid;

std::string directory;

void Seed(const char* name, const Bytes& bytes) {
  const std::string path = directory + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

// A discovery: the BOS naming the set, then the set, as one device answers.
void Device(const char* name, const Bytes& set, bool twoVersions = false) {
  const auto length = static_cast<uint16_t>(set.size());
  const Bytes platform = twoVersions
                             ? UsbTest::PlatformCapability({{UsbTest::kWindows81, length, 0x20},
                                                            {0x0A000000, length, 0x21}})
                             : UsbTest::PlatformCapability({{UsbTest::kWindows81, length, 0x20}});
  const Bytes bos = UsbTest::Bos({UsbTest::Usb2Extension(), platform});
  Seed(name, Join({{0x00, static_cast<uint8_t>(bos.size())}, bos, set}));
}

Bytes Text(uint8_t what, const std::string& text) {
  Bytes out = {what};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  directory = argv[1];
  using UsbTest::CompatibleId;
  using UsbTest::DescriptorSet;
  using UsbTest::FunctionSubset;
  using UsbTest::GuidsProperty;
  const Bytes winusb = CompatibleId("WINUSB");
  Device("whole_device", UsbTest::WholeDeviceSet(kClass));
  Device("two_versions", UsbTest::WholeDeviceSet(kClass), true);
  Device("composite", DescriptorSet(UsbTest::ConfigurationSubset(
                          1, Join({FunctionSubset(0, Join({winusb, GuidsProperty({kOther})})),
                                   FunctionSubset(1, Join({winusb, GuidsProperty({kClass})}))}))));
  Device("reg_sz", DescriptorSet(Join({winusb, UsbTest::Property("DeviceInterfaceGUID", {kClass},
                                                                 UsbTest::kRegSz)})));
  Device("several_guids", DescriptorSet(Join({winusb, GuidsProperty({kOther, kClass})})));
  Device("other_class", UsbTest::WholeDeviceSet(kOther));
  Bytes cut = UsbTest::WholeDeviceSet(kClass);
  cut.resize(cut.size() / 2);
  Device("set_cut_short", cut);
  Bytes past = UsbTest::WholeDeviceSet(kClass);
  past[past.size() - 80] = 0xFF;  // a property length pointing past the set
  Device("length_past_end", past);
  const Bytes bosWithout = UsbTest::Bos({UsbTest::Usb2Extension()});
  Seed("no_platform_capability",
       Join({{0x00, static_cast<uint8_t>(bosWithout.size())}, bosWithout}));
  Seed("path", Text(1, "usb:1-2.4:0"));
  Seed("path_deepest", Text(1, "usb:255-1.2.3.4.5.6.7:255"));
  Seed("id_list", Text(2, "1209:4e56,1234:5678; abcd:ef01 x:y"));
  Seed("guid", Join({{0x03},
                     {0xF7, 0x02, 0x37, 0xE6, 0xB0, 0xAD, 0x91, 0x49, 0xA6, 0xE3, 0xA1, 0xAC, 0x0D,
                      0x27, 0x46, 0x44}}));
  return 0;
}
