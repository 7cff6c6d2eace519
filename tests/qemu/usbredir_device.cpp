// A Norvane-class USB device for a QEMU guest, served over QEMU's usb-redir
// chardev: the usb-host side of the usbredir protocol, with the firmware of
// firmware.h behind it.
//
//   norvane_usbredir_device USB_SOCKET CONTROL_SOCKET [SECOND_USB_SOCKET]
//
// Listens on the unix sockets and serves one connection on each: QEMU's
// usb-redir chardev on the first, and on the second a serial port of the
// guest (its ttyS1), through which the guest's test program works the rig.
// With a third, a second device is served on it, with its own serial
// number, echo tag and data values (firmware.h), so that the guest can tell
// which device answered. The second device starts unplugged: the cases that
// use one device do not see it. A line for the second device starts with
// "2 "; any other is for the first. The rig's commands:
//   unplug           the device is pulled out now
//   unplug-on-read   ... as the next bulk IN request arrives
//   hangup-on-read   the device's usb-redir connection is closed as the next
//                    bulk IN request arrives: QEMU detaches the device, as
//                    when its cable and the program behind it go together
//   plug guid|ids    plugged in (again), declaring the interface class in
//                    its Microsoft OS 2.0 descriptors, or declaring nothing
//   flush            the firmware drops what it has not sent yet
//   unstall          the firmware clears its own IN halt
//   mark TEXT        nothing but its line in the log (where a benchmark's parts begin)
//   stats            "stats cancelled=C held=H blocks=B last-block=L plugged=P
//                    last-command=W": reads cancelled while held, reads held
//                    now, command blocks taken and the size of the last,
//                    plugged in or not, and the first word of the last block
// Each gets one line back. The program ends when QEMU closes the first
// device's usb-redir connection.
//
// The device is high speed, with one vendor-specific interface: bulk IN 0x81
// and bulk OUT 0x02 of 512 bytes. Each bulk OUT transfer is one command
// block. A bulk IN request is held until packets are due, and is then filled
// as a host controller would: whole packets while they fit, ending at a short
// packet (a zero-length one too) or when full; a packet longer than the room
// left is babble.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/qemu/firmware.h"
#include "tests/support/usb_descriptors.h"

namespace {

using UsbTest::Bytes;

constexpr uint8_t kVendorCode = UsbTest::kNorvaneVendorCode;
constexpr const char* kStrings[] = {"Norvane", "Norvane test device"};

bool verbose = false;

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  if (!verbose) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::fputs("usbredir-device: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

// ---- what the device presents ----------------------------------------------

struct Persona {
  bool declaresClass = true;
  int unit = 1;

  UsbTest::DeviceInfo Info() const {
    UsbTest::DeviceInfo info;
    info.bcdUsb = declaresClass ? 0x0210 : 0x0200;
    info.vendor = Firmware::kVendor;
    info.product = declaresClass ? Firmware::kProduct : Firmware::kProductUnlisted;
    info.manufacturer = 1;
    info.productName = 2;
    info.serialNumber = 3;
    return info;
  }
  Bytes Configuration() const {
    return UsbTest::Configuration({UsbTest::Interface(
        0, {UsbTest::Endpoint(Firmware::kInPipe, UsbTest::kBulk, Firmware::kMaxPacket),
            UsbTest::Endpoint(Firmware::kOutPipe, UsbTest::kBulk, Firmware::kMaxPacket)})});
  }
  // The descriptors docs/firmware.md shows.
  Bytes Set() const { return UsbTest::NorvaneDescriptorSet(); }
  Bytes Bos() const { return UsbTest::NorvaneBos(); }
};

// ---- the firmware ----------------------------------------------------------

struct Request {
  uint64_t id = 0;
  uint32_t length = 0;
  Bytes got;
};

uint32_t Word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
void PutWord(Bytes& b, uint32_t v) {
  UsbTest::Put32(b, v);
}

struct FirmwareState {
  int unit = 1;               // which device of the run this is
  std::deque<Bytes> packets;  // due to the host, in order; an empty one is a ZLP
  Bytes tail;                 // kPartway's rest, due once a held read is cancelled
  bool halted = false;
  unsigned cancelled = 0;
  unsigned blocks = 0;
  size_t lastBlock = 0;
  uint32_t lastCommand = 0;  // the first word of the last block

  // Bytes as the packets a device sends them in: full ones, then a short one.
  void Stream(const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size(); at += Firmware::kMaxPacket) {
      const size_t n = std::min<size_t>(Firmware::kMaxPacket, bytes.size() - at);
      packets.emplace_back(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(at + n));
    }
  }
  void Header(uint32_t n) {
    Bytes header;
    PutWord(header, Firmware::Header(n));
    Stream(header);
  }

  void Block(const uint8_t* block, size_t length) {
    ++blocks;
    lastBlock = length;
    // A halted firmware answers nothing until the host clears the halt.
    if (length < 2 || halted) {
      return;
    }
    const size_t count = std::min<size_t>((block[0] | block[1] << 8) / 4u, (length - 2) / 4);
    std::vector<uint32_t> words(count);
    for (size_t j = 0; j < count; ++j) {
      words[j] = Word(block + 2 + 4 * j);
    }
    const uint32_t what = count > 0 ? words[0] : 0;
    lastCommand = what;
    Bytes body;
    switch (what) {
      case Firmware::kStream: {
        Bytes all;
        PutWord(all, Firmware::Header(static_cast<uint32_t>(count)));
        for (size_t j = 1; j < count; ++j) {
          PutWord(all, words[j]);
        }
        Stream(all);
        return;
      }
      case Firmware::kData: {
        const uint32_t blocksWanted = count >= 4 ? words[3] - words[2] : 0;
        Bytes data;
        for (uint32_t k = 0; k < blocksWanted * 1024u; ++k) {
          UsbTest::Put16(data, static_cast<uint16_t>(Firmware::DataValue(k, unit)));
        }
        Stream(data);
        Header(1);
        packets.emplace_back();
        return;
      }
      case Firmware::kHeaderZlp:
        Header(1);
        packets.emplace_back();
        return;
      case Firmware::kSilent:
        return;
      case Firmware::kPartway: {
        Header(1 + Firmware::kPartwayWords);
        for (uint32_t i = 0; i < Firmware::kPartwayWords; ++i) {
          PutWord(body, Firmware::PartwayWord(i));
        }
        const auto half = static_cast<long>(body.size() / 2);
        Stream(Bytes(body.begin(), body.begin() + half));
        tail.assign(body.begin() + half, body.end());
        return;
      }
      case Firmware::kStall:
        halted = true;
        packets.clear();
        tail.clear();
        return;
      case Firmware::kLong: {
        const uint32_t n = count >= 2 ? words[1] : 1;
        Header(n);
        for (uint32_t i = 0; i + 1 < n; ++i) {
          PutWord(body, Firmware::LongWord(i));
        }
        Stream(body);
        return;
      }
      default:
        Header(static_cast<uint32_t>(count + 1));
        for (uint32_t w : words) {
          PutWord(body, w + Firmware::EchoTag(unit));
        }
        Stream(body);
        return;
    }
  }

  void Reset() {
    packets.clear();
    tail.clear();
    halted = false;
  }
};

// ---- the usbredir connection -----------------------------------------------

struct Device {
  usbredirparser* parser = nullptr;
  int fd = -1;
  bool connected = false;  // plugged in, as the guest sees it
  bool plugAtHello = true;
  bool unplugOnRead = false;
  bool hangUpOnRead = false;
  bool hangUp = false;  // the connection is to be closed once the parser returns
  Persona persona;
  FirmwareState firmware;
  std::deque<Request> held;  // bulk IN requests waiting for packets
  uint8_t configuration = 0;

  void Reply(const Request& r, uint8_t status) {
    usb_redir_bulk_packet_header h = {};
    h.endpoint = Firmware::kInPipe;
    h.status = status;
    h.length = static_cast<uint16_t>(r.got.size());
    h.length_high = static_cast<uint16_t>(r.got.size() >> 16);
    usbredirparser_send_bulk_packet(parser, r.id, &h, const_cast<uint8_t*>(r.got.data()),
                                    static_cast<int>(r.got.size()));
    Note("IN id %llu: %zu of %u bytes, status %d", static_cast<unsigned long long>(r.id),
         r.got.size(), r.length, status);
  }

  // Fills held requests from the packets that are due, as a host controller
  // takes them off the bus.
  void Serve() {
    while (!held.empty()) {
      Request& r = held.front();
      if (firmware.halted) {
        r.got.clear();
        Reply(r, usb_redir_stall);
        held.pop_front();
        continue;
      }
      if (firmware.packets.empty()) {
        return;  // nothing due: the request waits, as the device NAKs
      }
      Bytes packet = std::move(firmware.packets.front());
      firmware.packets.pop_front();
      const size_t room = r.length - r.got.size();
      if (packet.size() > room) {
        // More than the host asked for: babble. The host keeps what fitted,
        // the rest of the packet is lost.
        r.got.insert(r.got.end(), packet.begin(), packet.begin() + static_cast<long>(room));
        Reply(r, usb_redir_babble);
        held.pop_front();
        continue;
      }
      r.got.insert(r.got.end(), packet.begin(), packet.end());
      if (packet.size() < Firmware::kMaxPacket || r.got.size() == r.length) {
        Reply(r, usb_redir_success);
        held.pop_front();
      }
    }
  }

  void Plug(bool declaresClass) {
    if (connected) {
      return;
    }
    persona.declaresClass = declaresClass;
    firmware.Reset();
    configuration = 0;
    usb_redir_interface_info_header interfaces = {};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0xFF;
    usbredirparser_send_interface_info(parser, &interfaces);
    // Endpoints are indexed by ((address & 0x80) >> 3) | (address & 0x0F).
    usb_redir_ep_info_header endpoints = {};
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof(endpoints.type));
    endpoints.type[0x00] = usb_redir_type_control;
    endpoints.type[0x10] = usb_redir_type_control;
    endpoints.max_packet_size[0x00] = 64;
    endpoints.max_packet_size[0x10] = 64;
    const int in = 0x10 | (Firmware::kInPipe & 0x0F);
    const int out = Firmware::kOutPipe & 0x0F;
    endpoints.type[in] = usb_redir_type_bulk;
    endpoints.type[out] = usb_redir_type_bulk;
    endpoints.max_packet_size[in] = Firmware::kMaxPacket;
    endpoints.max_packet_size[out] = Firmware::kMaxPacket;
    usbredirparser_send_ep_info(parser, &endpoints);
    const UsbTest::DeviceInfo info = persona.Info();
    usb_redir_device_connect_header connect = {};
    connect.speed = usb_redir_speed_high;
    connect.vendor_id = info.vendor;
    connect.product_id = info.product;
    connect.device_version_bcd = info.bcdDevice;
    usbredirparser_send_device_connect(parser, &connect);
    connected = true;
    Note("device %d plugged in (%s)", firmware.unit, declaresClass ? "guid" : "ids");
  }

  void Unplug() {
    if (!connected) {
      return;
    }
    // The requests under way end first, as when a host gives up a device.
    for (Request& r : held) {
      r.got.clear();
      Reply(r, usb_redir_cancelled);
    }
    held.clear();
    firmware.Reset();
    unplugOnRead = false;
    hangUpOnRead = false;
    usbredirparser_send_device_disconnect(parser);
    connected = false;
    Note("device %d unplugged", firmware.unit);
  }
};

// The first device, and the second where a socket is given for it.
Device devices[2];

Device& Of(void* priv) {
  return *static_cast<Device*>(priv);
}

int ReadSocket(void* priv, uint8_t* data, int count) {
  const ssize_t n = read(Of(priv).fd, data, static_cast<size_t>(count));
  if (n > 0) {
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return 0;
  }
  return -1;  // closed by QEMU, or failed
}

int WriteSocket(void* priv, uint8_t* data, int count) {
  const ssize_t n = write(Of(priv).fd, data, static_cast<size_t>(count));
  if (n >= 0) {
    return static_cast<int>(n);
  }
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void Log(void*, int level, const char* message) {
  if (level <= usbredirparser_warning || verbose) {
    std::fprintf(stderr, "usbredir-device: %s\n", message);
  }
}

void Hello(void* priv, usb_redir_hello_header* hello) {
  Device& d = Of(priv);
  Note("device %d: peer %s", d.firmware.unit, hello->version);
  if (d.plugAtHello) {
    d.Plug(true);
  }
}

void ResetDevice(void* priv) {
  Note("reset");
  Of(priv).firmware.Reset();
  Of(priv).configuration = 0;
}

void SetConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* request) {
  Device& d = Of(priv);
  d.configuration = request->configuration;
  usb_redir_configuration_status_header status = {usb_redir_success, d.configuration};
  usbredirparser_send_configuration_status(d.parser, id, &status);
}

void GetConfiguration(void* priv, uint64_t id) {
  Device& d = Of(priv);
  usb_redir_configuration_status_header status = {usb_redir_success, d.configuration};
  usbredirparser_send_configuration_status(d.parser, id, &status);
}

void SetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* request) {
  const bool known = request->interface == 0 && request->alt == 0;
  usb_redir_alt_setting_status_header status = {
      static_cast<uint8_t>(known ? usb_redir_success : usb_redir_stall), request->interface,
      request->alt};
  usbredirparser_send_alt_setting_status(Of(priv).parser, id, &status);
}

void GetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* request) {
  usb_redir_alt_setting_status_header status = {usb_redir_success, request->interface, 0};
  usbredirparser_send_alt_setting_status(Of(priv).parser, id, &status);
}

// Standard and vendor requests on endpoint 0; anything else stalls.
bool ControlReply(Device& device, const usb_redir_control_packet_header& h, Bytes& reply) {
  const Persona& p = device.persona;
  const uint8_t type = static_cast<uint8_t>(h.value >> 8);
  const uint8_t index = static_cast<uint8_t>(h.value);
  switch (h.requesttype << 8 | h.request) {
    case 0x8006:  // GET_DESCRIPTOR
      if (type == 0x01) {
        reply = UsbTest::DeviceDescriptor(p.Info());
      } else if (type == 0x02 && index == 0) {
        reply = p.Configuration();
      } else if (type == 0x03 && index == 0) {
        reply = UsbTest::LanguageIds();
      } else if (type == 0x03 && index <= 2) {
        reply = UsbTest::StringDescriptor(kStrings[index - 1]);
      } else if (type == 0x03 && index == 3) {
        reply = UsbTest::StringDescriptor(Firmware::Serial(p.unit));
      } else if (type == 0x0F && p.declaresClass) {
        reply = p.Bos();
      } else {
        return false;
      }
      return true;
    case 0x8000:  // GET_STATUS, device: bus-powered, no remote wake-up
    case 0x8100:  // interface
      reply = {0, 0};
      return true;
    case 0x8200:  // endpoint: its halt bit
      reply = {static_cast<uint8_t>(h.index == Firmware::kInPipe && device.firmware.halted), 0};
      return true;
    case 0x0201:  // CLEAR_FEATURE(ENDPOINT_HALT): the host's way out of a stall
      if (h.value == 0 && h.index == Firmware::kInPipe) {
        device.firmware.halted = false;
        Note("IN halt cleared by the host");
      }
      return h.value == 0;
    case 0x0001:  // CLEAR_FEATURE, SET_FEATURE on the device: remote wake-up
    case 0x0003:
      return true;
    default:
      break;
  }
  if (h.requesttype == 0xC0 && h.request == kVendorCode && h.index == 7 && p.declaresClass) {
    reply = p.Set();
    return true;
  }
  return false;
}

void ControlPacket(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                   int) {
  Device& device = Of(priv);
  usbredirparser_free_packet_data(device.parser, data);
  if (!device.connected) {
    return;
  }
  Bytes reply;
  usb_redir_control_packet_header answer = *h;
  answer.status = ControlReply(device, *h, reply) ? usb_redir_success : usb_redir_stall;
  if ((h->requesttype & 0x80) == 0 || answer.status != usb_redir_success) {
    reply.clear();
  }
  if (reply.size() > h->length) {
    reply.resize(h->length);
  }
  if (h->requesttype & 0x80) {
    answer.length = static_cast<uint16_t>(reply.size());
  }
  Note("control %02x %02x value %04x index %04x length %u: %s, %zu bytes", h->requesttype,
       h->request, h->value, h->index, h->length,
       answer.status == usb_redir_success ? "ok" : "stall", reply.size());
  usbredirparser_send_control_packet(device.parser, id, &answer, reply.data(),
                                     static_cast<int>(reply.size()));
}

void BulkPacket(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data,
                int dataLength) {
  Device& device = Of(priv);
  const uint32_t length = static_cast<uint32_t>(h->length_high) << 16 | h->length;
  if (!device.connected) {
    usbredirparser_free_packet_data(device.parser, data);
    return;
  }
  if (h->endpoint == Firmware::kOutPipe) {
    device.firmware.Block(data, static_cast<size_t>(std::max(dataLength, 0)));
    Note("OUT id %llu: %d bytes", static_cast<unsigned long long>(id), dataLength);
    usbredirparser_free_packet_data(device.parser, data);
    usb_redir_bulk_packet_header answer = *h;
    answer.status = usb_redir_success;
    usbredirparser_send_bulk_packet(device.parser, id, &answer, nullptr, 0);
    device.Serve();
    return;
  }
  usbredirparser_free_packet_data(device.parser, data);
  if (h->endpoint != Firmware::kInPipe) {
    usb_redir_bulk_packet_header answer = *h;
    answer.status = usb_redir_inval;
    answer.length = 0;
    answer.length_high = 0;
    usbredirparser_send_bulk_packet(device.parser, id, &answer, nullptr, 0);
    return;
  }
  Request r;
  r.id = id;
  r.length = length;
  device.held.push_back(r);
  Note("IN id %llu: %u bytes asked", static_cast<unsigned long long>(id), length);
  if (device.unplugOnRead) {
    device.Unplug();
    return;
  }
  if (device.hangUpOnRead) {
    // Not here, inside the parser's own read: once it has returned.
    device.hangUpOnRead = false;
    device.hangUp = true;
    return;
  }
  device.Serve();
}

void CancelDataPacket(void* priv, uint64_t id) {
  Device& device = Of(priv);
  const auto it = std::find_if(device.held.begin(), device.held.end(),
                               [&](const Request& r) { return r.id == id; });
  if (it == device.held.end()) {
    return;  // already answered: the answer crossed the cancellation
  }
  ++device.firmware.cancelled;
  Request r = *it;
  device.held.erase(it);
  r.got.clear();
  device.Reply(r, usb_redir_cancelled);
  Note("IN id %llu cancelled", static_cast<unsigned long long>(id));
  if (!device.firmware.tail.empty()) {
    device.firmware.Stream(device.firmware.tail);
    device.firmware.tail.clear();
  }
  device.Serve();
}

// ---- the control channel ---------------------------------------------------

std::string Command(Device& device, const std::string& line) {
  if (line == "unplug") {
    device.Unplug();
  } else if (line == "unplug-on-read") {
    device.unplugOnRead = true;
  } else if (line == "hangup-on-read") {
    device.hangUpOnRead = true;
  } else if (line == "plug guid" || line == "plug ids") {
    if (device.parser == nullptr) {
      return "no connection to QEMU";
    }
    device.Plug(line == "plug guid");
  } else if (line == "flush") {
    device.firmware.packets.clear();
    device.firmware.tail.clear();
  } else if (line == "unstall") {
    device.firmware.halted = false;
  } else if (line.rfind("mark ", 0) == 0) {
    Note("%s", line.c_str());
  } else if (line == "stats") {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "stats cancelled=%u held=%zu blocks=%u last-block=%zu plugged=%d "
                  "last-command=%u",
                  device.firmware.cancelled, device.held.size(), device.firmware.blocks,
                  device.firmware.lastBlock, device.connected ? 1 : 0, device.firmware.lastCommand);
    return text;
  } else {
    return "unknown " + line;
  }
  return "ok";
}

int Listen(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(path) >= sizeof(address.sun_path)) {
    return -1;
  }
  std::strcpy(address.sun_path, path);
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

usbredirparser* NewParser(Device& device) {
  usbredirparser* parser = usbredirparser_create();
  if (parser == nullptr) {
    return nullptr;
  }
  parser->priv = &device;
  parser->log_func = Log;
  parser->read_func = ReadSocket;
  parser->write_func = WriteSocket;
  parser->hello_func = Hello;
  parser->reset_func = ResetDevice;
  parser->set_configuration_func = SetConfiguration;
  parser->get_configuration_func = GetConfiguration;
  parser->set_alt_setting_func = SetAltSetting;
  parser->get_alt_setting_func = GetAltSetting;
  parser->control_packet_func = ControlPacket;
  parser->bulk_packet_func = BulkPacket;
  parser->cancel_data_packet_func = CancelDataPacket;
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  usbredirparser_init(parser, "norvane-usbredir-device", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
  return parser;
}

// A line for the second device starts with "2 ".
std::string Addressed(const std::string& line) {
  if (line.rfind("2 ", 0) == 0) {
    return devices[1].plugAtHello ? "no second device" : Command(devices[1], line.substr(2));
  }
  return Command(devices[0], line);
}

// The test's control connection: a command a line in, an answer a line out.
struct Control {
  int fd = -1;
  std::string in;
  std::string out;

  void Close() {
    close(fd);
    fd = -1;
    in.clear();
    out.clear();
  }

  // Reads what came, answers each whole line, and writes what it can.
  void Serve() {
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      in.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      Close();
      return;
    }
    for (size_t end; (end = in.find('\n')) != std::string::npos;) {
      std::string line = in.substr(0, end);
      in.erase(0, end + 1);
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      if (!line.empty()) {
        Note("control: %s", line.c_str());
        out += Addressed(line) + "\n";
      }
    }
    const ssize_t put = out.empty() ? 0 : write(fd, out.data(), out.size());
    if (put > 0) {
      out.erase(0, static_cast<size_t>(put));
    }
  }
};

Control control;

// The listening sockets: QEMU's for each device (-1 for a second device
// not asked for), and the control channel's.
struct Listeners {
  int usb[2] = {-1, -1};
  int control = -1;
};

// What to wait for: the listeners, then QEMU's connections and the control
// connection where they are open. Returns how many.
nfds_t Watch(pollfd* fds, const Listeners& listeners) {
  nfds_t n = 0;
  fds[n++] = {listeners.usb[0], POLLIN, 0};
  fds[n++] = {listeners.usb[1], POLLIN, 0};
  fds[n++] = {listeners.control, POLLIN, 0};
  for (const Device& device : devices) {
    if (device.fd >= 0) {
      const short out = usbredirparser_has_data_to_write(device.parser) > 0 ? POLLOUT : 0;
      fds[n++] = {device.fd, static_cast<short>(POLLIN | out), 0};
    }
  }
  if (control.fd >= 0) {
    fds[n++] = {control.fd, static_cast<short>(POLLIN | (control.out.empty() ? 0 : POLLOUT)), 0};
  }
  return n;
}

// One connection of each kind at a time.
void Accept(const pollfd* fds, const Listeners& listeners) {
  for (int k = 0; k < 2; ++k) {
    Device& device = devices[k];
    if ((fds[k].revents & POLLIN) && device.fd < 0) {
      device.fd = accept4(listeners.usb[k], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (device.fd >= 0) {
        device.parser = NewParser(device);
        Note("QEMU connected device %d", k + 1);
      }
    }
  }
  if ((fds[2].revents & POLLIN) && control.fd < 0) {
    control.fd = accept4(listeners.control, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
}

void Hangup(Device& device) {
  usbredirparser_destroy(device.parser);
  close(device.fd);
  device.parser = nullptr;
  device.fd = -1;
  device.held.clear();
  device.firmware.Reset();
  device.connected = false;
}

// Reads from QEMU; false once QEMU has closed the connection.
bool ServeUsb(Device& device, short revents) {
  if ((revents & (POLLIN | POLLHUP | POLLERR)) &&
      usbredirparser_do_read(device.parser) == usbredirparser_read_io_error) {
    Note("QEMU closed the connection of device %d", device.firmware.unit);
    Hangup(device);
    return false;
  }
  if (device.hangUp) {
    device.hangUp = false;
    Note("device %d hangs up", device.firmware.unit);
    Hangup(device);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s USB_SOCKET CONTROL_SOCKET [SECOND_USB_SOCKET]\n", argv[0]);
    return 2;
  }
  verbose = std::getenv("NORVANE_USBREDIR_VERBOSE") != nullptr;
  signal(SIGPIPE, SIG_IGN);
  Listeners listeners;
  listeners.usb[0] = Listen(argv[1]);
  listeners.control = Listen(argv[2]);
  if (argc == 4) {
    listeners.usb[1] = Listen(argv[3]);
    devices[1].plugAtHello = false;  // plugged in by the rig
  }
  for (int k = 0; k < 2; ++k) {
    devices[k].firmware.unit = k + 1;
    devices[k].persona.unit = k + 1;
  }
  if (listeners.usb[0] < 0 || listeners.control < 0 || (argc == 4 && listeners.usb[1] < 0)) {
    std::perror("usbredir-device: listen");
    return 2;
  }
  for (;;) {
    pollfd fds[6] = {};
    const nfds_t n = Watch(fds, listeners);
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("usbredir-device: poll");
      return 1;
    }
    Accept(fds, listeners);
    for (nfds_t i = 3; i < n; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      for (Device& device : devices) {
        // QEMU closing the first device's connection is the end of the run.
        if (fds[i].fd == device.fd && !ServeUsb(device, fds[i].revents) && &device == devices) {
          return 0;
        }
      }
      if (fds[i].fd == control.fd) {
        control.Serve();
      }
    }
    for (Device& device : devices) {
      if (device.fd >= 0 && usbredirparser_has_data_to_write(device.parser) > 0 &&
          usbredirparser_do_write(device.parser) != 0) {
        std::fprintf(stderr, "usbredir-device: write to QEMU failed\n");
        return 1;
      }
    }
  }
}
