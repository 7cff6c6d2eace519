// The seam's operations over libusb-1.0, with the results and last-error
// codes WinUSB gives, so that link/ runs unchanged on Linux and macOS.
//
// Discovery: an interface of a class is a USB interface that the device's
// Microsoft OS 2.0 descriptor set declares with that DeviceInterfaceGUIDs
// value, or the first interface of a device whose vendor:product pair is
// listed in NORVANE_USB_IDS. Interfaces are ordered by bus number, then by
// the port chain from the root hub down, then by interface number, so the
// index of a device does not change while the set of attached devices
// stays the same. A device path is "usb:<bus>-<port>.<port>...:<interface>".
//
// Transfers are libusb's asynchronous bulk transfers. They end only inside
// libusb's event handling, which runs in WaitForSingleObject and in a
// waiting WinUsb_GetOverlappedResult; the completion callback then stores
// the status and byte count in the OVERLAPPED record and signals its event.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link/seam.h"
#include "link/seam/libusb/descriptors.h"

namespace {

using usbseam::Location;

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr uint8_t kHubClass = 0x09;
// WinUSB's speed codes.
constexpr UCHAR kLowSpeed = 1;
constexpr UCHAR kFullSpeed = 2;
constexpr UCHAR kHighSpeed = 3;

thread_local DWORD lastError = 0;

BOOL Fail(DWORD code) {
  lastError = code;
  return FALSE;
}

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

enum class Kind { InfoSet, File, Event, WinUsb };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

struct Entry {
  Location location;
  std::string path;
};

struct InfoSet : Object {
  InfoSet() : Object(Kind::InfoSet) {}
  std::vector<Entry> entries;
};

struct Event : Object {
  Event() : Object(Kind::Event) {}
  bool signalled = false;
  bool manualReset = false;
};

struct File : Object {
  File() : Object(Kind::File) {}
  libusb_device_handle* handle = nullptr;
  libusb_config_descriptor* config = nullptr;
  const libusb_interface* usbInterface = nullptr;
  int interfaceNumber = 0;
  DWORD flags = 0;
};

struct WinUsb : Object {
  WinUsb() : Object(Kind::WinUsb) {}
  File* file = nullptr;
  // PIPE_TRANSFER_TIMEOUT per pipe id; 0, WinUSB's default, waits for ever.
  unsigned timeoutMs[256] = {};
};

struct Pending {
  libusb_transfer* transfer = nullptr;
  OVERLAPPED* overlapped = nullptr;
  Event* event = nullptr;
  File* file = nullptr;
  UCHAR pipe = 0;
  bool cancelled = false;
};

std::set<Object*> live;
std::vector<Pending*> pending;

template <typename T>
T* Find(const void* handle, Kind kind) {
  auto* object = static_cast<Object*>(const_cast<void*>(handle));
  if (live.count(object) == 0 || object->kind != kind) {
    return nullptr;
  }
  return static_cast<T*>(object);
}

// Nothing above the seam catches: an allocation that fails is the call's
// failure, never an exception.
template <typename T>
T* Add(T* object) {
  if (object == nullptr) {
    return nullptr;
  }
  try {
    live.insert(object);
  } catch (...) {
    delete object;
    return nullptr;
  }
  return object;
}

// Owners of what libusb hands out, released on every way out.
struct DeviceList {
  DeviceList() : count(libusb_get_device_list(Context(), &devices)) {}
  ~DeviceList() {
    if (count >= 0) {
      libusb_free_device_list(devices, 1);
    }
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  libusb_device** devices = nullptr;
  ssize_t count;
};

struct OpenedDevice {
  ~OpenedDevice() {
    if (handle != nullptr) {
      libusb_close(handle);
    }
  }
  libusb_device_handle* handle = nullptr;
};

void Remove(Object* object) {
  live.erase(object);
  delete object;
}

// ---- discovery -------------------------------------------------------------

bool LocationOf(libusb_device* device, Location& location) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof(ports));
  if (n <= 0) {
    return false;  // a root hub, or a chain too deep to name
  }
  location.bus = libusb_get_bus_number(device);
  location.ports.assign(ports, ports + n);
  return true;
}

libusb_config_descriptor* ConfigOf(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0) {
    return nullptr;
  }
  return config;
}

int FirstInterface(libusb_device* device) {
  libusb_config_descriptor* config = ConfigOf(device);
  int number = -1;
  if (config != nullptr && config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    number = config->interface[0].altsetting[0].bInterfaceNumber;
  }
  libusb_free_config_descriptor(config);
  return number;
}

bool Listed(const libusb_device_descriptor& descriptor) {
  static const std::vector<usbseam::UsbId> ids = usbseam::ParseIdList(getenv("NORVANE_USB_IDS"));
  for (const usbseam::UsbId& id : ids) {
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
  usbseam::DescriptorSetInfo info;
  if (got == 5) {
    bos.resize(static_cast<size_t>(bos[2] | bos[3] << 8));
    got = bos.size() >= 5 ? libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, bos.data(),
                                                  static_cast<int>(bos.size()))
                          : 0;
  }
  if (got > 0 && usbseam::FindDescriptorSet(bos.data(), static_cast<size_t>(got), info) &&
      info.totalLength > 0) {
    std::vector<uint8_t> set(info.totalLength);
    got = libusb_control_transfer(
        handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE,
        info.vendorCode, 0, usbseam::kMsOs20DescriptorIndex, set.data(), info.totalLength,
        kControlTimeoutMs);
    if (got > 0) {
      out = usbseam::InterfacesDeclaring(set.data(), static_cast<size_t>(got), guidText);
    }
  }
  return out;
}

std::vector<Entry> Enumerate(const GUID& guid) {
  std::vector<Entry> entries;
  const DeviceList list;
  const ssize_t n = list.count;
  uint8_t raw[16];
  std::memcpy(raw, &guid, sizeof(raw));
  const std::string guidText = usbseam::GuidText(raw);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* device = list.devices[i];
    libusb_device_descriptor descriptor;
    Location location;
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || !LocationOf(device, location)) {
      continue;
    }
    std::vector<int> interfaces;
    if (Listed(descriptor)) {
      interfaces.push_back(usbseam::kWholeDevice);
    } else {
      interfaces = Declared(device, descriptor, guidText);
    }
    for (int number : interfaces) {
      if (number == usbseam::kWholeDevice) {
        number = FirstInterface(device);
      }
      if (number < 0 || number > 255) {
        continue;
      }
      Entry entry;
      entry.location = location;
      entry.location.interfaceNumber = static_cast<uint8_t>(number);
      entry.path = usbseam::FormatPath(entry.location);
      entries.push_back(entry);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.location < b.location; });
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.location == b.location; }),
      entries.end());
  return entries;
}

// ---- transfers -------------------------------------------------------------

DWORD ErrorOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return ERROR_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return ERROR_SEM_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
      return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return ERROR_BAD_COMMAND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD ErrorOf(int code) {
  switch (code) {
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
      return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE:
      return ERROR_BAD_COMMAND;
    case LIBUSB_ERROR_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_INVALID_PARAM:
      return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void LIBUSB_CALL Ended(libusb_transfer* transfer) {
  auto* p = static_cast<Pending*>(transfer->user_data);
  p->overlapped->InternalHigh = static_cast<ULONG_PTR>(std::max(transfer->actual_length, 0));
  p->overlapped->Internal = ErrorOf(transfer->status);
  if (p->event != nullptr) {
    p->event->signalled = true;
  }
  pending.erase(std::find(pending.begin(), pending.end(), p));
  libusb_free_transfer(transfer);
  delete p;
}

Pending* PendingOn(const OVERLAPPED* overlapped) {
  for (Pending* p : pending) {
    if (p->overlapped == overlapped) {
      return p;
    }
  }
  return nullptr;
}

void RequestCancel(Pending* p) {
  if (!p->cancelled) {
    p->cancelled = true;
    libusb_cancel_transfer(p->transfer);
  }
}

// Runs libusb's event handling for up to ms milliseconds; it returns early
// once any event has been handled.
void HandleEvents(long long ms) {
  timeval tv = {};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  libusb_handle_events_timeout_completed(Context(), &tv, nullptr);
}

// Cancels what is outstanding on file (on pipe, unless every pipe) and
// returns once every callback has run.
void Drain(const File* file, bool everyPipe, UCHAR pipe) {
  const auto outstanding = [&]() {
    bool any = false;
    for (Pending* p : pending) {
      if (p->file == file && (everyPipe || p->pipe == pipe)) {
        RequestCancel(p);
        any = true;
      }
    }
    return any;
  };
  while (outstanding()) {
    HandleEvents(100);
  }
}

const libusb_interface_descriptor* Setting(const WinUsb* usb, UCHAR alternate) {
  if (usb->file == nullptr || usb->file->usbInterface == nullptr ||
      alternate >= usb->file->usbInterface->num_altsetting) {
    return nullptr;
  }
  return &usb->file->usbInterface->altsetting[alternate];
}

const libusb_endpoint_descriptor* Endpoint(const WinUsb* usb, UCHAR pipe) {
  const libusb_interface_descriptor* setting = Setting(usb, 0);
  for (int i = 0; setting != nullptr && i < setting->bNumEndpoints; ++i) {
    if (setting->endpoint[i].bEndpointAddress == pipe) {
      return &setting->endpoint[i];
    }
  }
  return nullptr;
}

BOOL Start(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
           PULONG transferred, LPOVERLAPPED overlapped, bool in) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const libusb_endpoint_descriptor* endpoint = Endpoint(usb, pipe);
  if (overlapped == nullptr || endpoint == nullptr ||
      (endpoint->bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK ||
      ((pipe & LIBUSB_ENDPOINT_IN) != 0) != in || length > INT_MAX ||
      (buffer == nullptr && length > 0) || PendingOn(overlapped) != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Event* event = Find<Event>(overlapped->hEvent, Kind::Event);
  if (event != nullptr) {
    event->signalled = false;
  }
  *overlapped = OVERLAPPED{};
  overlapped->hEvent = event;
  if (in && length == 0) {
    // Nothing to wait for: a read of no bytes ends at once.
    if (transferred != nullptr) {
      *transferred = 0;
    }
    if (event != nullptr) {
      event->signalled = true;
    }
    return TRUE;
  }
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  auto* p = new (std::nothrow) Pending;
  try {
    pending.reserve(pending.size() + 1);
  } catch (...) {
    delete p;
    p = nullptr;
  }
  if (p == nullptr) {
    libusb_free_transfer(transfer);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  p->transfer = transfer;
  p->overlapped = overlapped;
  p->event = event;
  p->file = usb->file;
  p->pipe = pipe;
  libusb_fill_bulk_transfer(transfer, usb->file->handle, pipe, buffer, static_cast<int>(length),
                            Ended, p, usb->timeoutMs[pipe]);
  overlapped->Internal = kStatusPending;
  const int submitted = libusb_submit_transfer(transfer);
  if (submitted != 0) {
    overlapped->Internal = ErrorOf(submitted);
    libusb_free_transfer(transfer);
    delete p;
    return Fail(ErrorOf(submitted));
  }
  pending.push_back(p);
  return Fail(ERROR_IO_PENDING);
}

}  // namespace

// ---- SetupAPI ----------------------------------------------------------------

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
  if (Context() == nullptr) {
    Fail(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = Add(new (std::nothrow) InfoSet);
  if (set == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (classGuid != nullptr && (flags & DIGCF_DEVICEINTERFACE) != 0) {
    try {
      set->entries = Enumerate(*classGuid);
    } catch (...) {
      Remove(set);
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
  }
  return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  InfoSet* set = Find<InfoSet>(handle, Kind::InfoSet);
  if (set == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (index >= set->entries.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  if (classGuid != nullptr) {
    data->InterfaceClassGuid = *classGuid;
  }
  data->Flags = 1;  // active
  data->Reserved = index + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                      PDWORD needed, PSP_DEVINFO_DATA) {
  InfoSet* set = Find<InfoSet>(handle, Kind::InfoSet);
  if (set == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (data == nullptr || data->Reserved == 0 || data->Reserved > set->entries.size()) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string& path = set->entries[data->Reserved - 1].path;
  const size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const auto required = static_cast<DWORD>(offset + path.size() + 1);
  if (needed != nullptr) {
    *needed = required;
  }
  if (detail == nullptr) {
    return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (size < required) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  InfoSet* set = Find<InfoSet>(handle, Kind::InfoSet);
  if (set == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  Remove(set);
  return TRUE;
}

// ---- heap and kernel objects -------------------------------------------------

HANDLE GetProcessHeap() {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x48));
}

PVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes) {
  return std::malloc(bytes > 0 ? bytes : 1);
}

BOOL HeapFree(HANDLE, DWORD, PVOID block) {
  std::free(block);
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  auto* event = Add(new (std::nothrow) Event);
  if (event == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  return event;
}

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
  Location wanted;
  if (Context() == nullptr || !usbseam::ParsePath(path, wanted)) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* file = new (std::nothrow) File;
  if (file == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  const DeviceList list;
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < list.count && device == nullptr; ++i) {
    Location location;
    if (LocationOf(list.devices[i], location) && location.bus == wanted.bus &&
        location.ports == wanted.ports) {
      device = list.devices[i];
    }
  }
  DWORD error = ERROR_FILE_NOT_FOUND;
  file->flags = flags;
  file->interfaceNumber = wanted.interfaceNumber;
  if (device != nullptr) {
    file->config = ConfigOf(device);
    for (int i = 0; file->config != nullptr && i < file->config->bNumInterfaces; ++i) {
      const libusb_interface& candidate = file->config->interface[i];
      if (candidate.num_altsetting > 0 &&
          candidate.altsetting[0].bInterfaceNumber == wanted.interfaceNumber) {
        file->usbInterface = &candidate;
      }
    }
    int code = LIBUSB_ERROR_NOT_FOUND;
    if (file->usbInterface != nullptr) {
      code = libusb_open(device, &file->handle);
    }
    if (code == 0) {
      // Another program (or a kernel driver) holding the interface makes the
      // claim fail as busy: WinUSB refuses a second open the same way.
      code = libusb_claim_interface(file->handle, file->interfaceNumber);
      if (code != 0) {
        libusb_close(file->handle);
        file->handle = nullptr;
      }
    }
    error = code == LIBUSB_ERROR_NO_DEVICE ? ERROR_FILE_NOT_FOUND : ErrorOf(code);
  }
  if (file->handle != nullptr) {
    libusb_device_handle* handle = file->handle;
    libusb_config_descriptor* config = file->config;
    if (Add(file) == nullptr) {  // which has deleted the record
      libusb_release_interface(handle, wanted.interfaceNumber);
      libusb_close(handle);
      libusb_free_config_descriptor(config);
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    return file;
  }
  libusb_free_config_descriptor(file->config);
  delete file;
  Fail(error);
  return INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (Event* event = Find<Event>(handle, Kind::Event)) {
    for (Pending* p : pending) {
      if (p->event == event) {
        p->event = nullptr;
      }
    }
    Remove(event);
    return TRUE;
  }
  File* file = Find<File>(handle, Kind::File);
  if (file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Nothing may still be writing into a caller's buffer once the file is gone.
  Drain(file, true, 0);
  for (Object* object : live) {
    if (object->kind == Kind::WinUsb && static_cast<WinUsb*>(object)->file == file) {
      static_cast<WinUsb*>(object)->file = nullptr;
    }
  }
  libusb_release_interface(file->handle, file->interfaceNumber);
  libusb_close(file->handle);
  libusb_free_config_descriptor(file->config);
  Remove(file);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  Event* event = Find<Event>(handle, Kind::Event);
  if (event == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (event->signalled) {
      if (!event->manualReset) {
        event->signalled = false;
      }
      return WAIT_OBJECT_0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (milliseconds != INFINITE && left <= 0) {
      return WAIT_TIMEOUT;
    }
    HandleEvents(milliseconds == INFINITE ? 1000 : left);
  }
}

BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
  File* file = Find<File>(handle, Kind::File);
  if (file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  bool found = false;
  for (Pending* p : pending) {
    if (p->file == file && (overlapped == nullptr || p->overlapped == overlapped)) {
      RequestCancel(p);
      found = true;
    }
  }
  return found ? TRUE : Fail(ERROR_NOT_FOUND);
}

DWORD GetLastError() {
  return lastError;
}

void SetLastError(DWORD code) {
  lastError = code;
}

// ---- WinUSB ------------------------------------------------------------------

BOOL WinUsb_Initialize(HANDLE handle, PWINUSB_INTERFACE_HANDLE out) {
  File* file = Find<File>(handle, Kind::File);
  if (file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if ((file->flags & FILE_FLAG_OVERLAPPED) == 0 || out == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto* usb = Add(new (std::nothrow) WinUsb);
  if (usb == nullptr) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  usb->file = file;
  *out = usb;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  Remove(usb);
  return TRUE;
}

BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE handle, ULONG type, PULONG length,
                                   PVOID buffer) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (type != DEVICE_SPEED || length == nullptr || buffer == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (*length < 1) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  UCHAR speed = kHighSpeed;  // WinUSB reports super speed as high speed too
  switch (libusb_get_device_speed(libusb_get_device(usb->file->handle))) {
    case LIBUSB_SPEED_LOW:
      speed = kLowSpeed;
      break;
    case LIBUSB_SPEED_FULL:
      speed = kFullSpeed;
      break;
    default:
      break;
  }
  *static_cast<UCHAR*>(buffer) = speed;
  *length = 1;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const libusb_interface_descriptor* setting = Setting(usb, alternate);
  if (setting == nullptr) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  if (descriptor == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  descriptor->bLength = setting->bLength;
  descriptor->bDescriptorType = setting->bDescriptorType;
  descriptor->bInterfaceNumber = setting->bInterfaceNumber;
  descriptor->bAlternateSetting = setting->bAlternateSetting;
  descriptor->bNumEndpoints = setting->bNumEndpoints;
  descriptor->bInterfaceClass = setting->bInterfaceClass;
  descriptor->bInterfaceSubClass = setting->bInterfaceSubClass;
  descriptor->bInterfaceProtocol = setting->bInterfaceProtocol;
  descriptor->iInterface = setting->iInterface;
  return TRUE;
}

BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                      PWINUSB_PIPE_INFORMATION info) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const libusb_interface_descriptor* setting = Setting(usb, alternate);
  if (setting == nullptr || index >= setting->bNumEndpoints) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  if (info == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const libusb_endpoint_descriptor& endpoint = setting->endpoint[index];
  info->PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & 0x03);
  info->PipeId = endpoint.bEndpointAddress;
  info->MaximumPacketSize = endpoint.wMaxPacketSize;
  info->Interval = endpoint.bInterval;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type, ULONG length,
                          PVOID value) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (Endpoint(usb, pipe) == nullptr || type != PIPE_TRANSFER_TIMEOUT || length != 4 ||
      value == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  uint32_t ms = 0;
  std::memcpy(&ms, value, sizeof(ms));
  // libusb takes the time-out as an unsigned int in milliseconds; 0 waits
  // for ever in both.
  usb->timeoutMs[pipe] = ms;
  return TRUE;
}

BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                     PULONG transferred, LPOVERLAPPED overlapped) {
  return Start(handle, pipe, buffer, length, transferred, overlapped, true);
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                      PULONG transferred, LPOVERLAPPED overlapped) {
  return Start(handle, pipe, buffer, length, transferred, overlapped, false);
}

BOOL WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlapped,
                                LPDWORD transferred, BOOL wait) {
  if (Find<WinUsb>(handle, Kind::WinUsb) == nullptr || overlapped == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (Pending* p = PendingOn(overlapped)) {
    if (!wait) {
      return Fail(ERROR_IO_INCOMPLETE);
    }
    // Waiting is only asked for after a cancellation; were it asked for
    // before, the wait would have no end on a silent device.
    RequestCancel(p);
    while (PendingOn(overlapped) != nullptr) {
      HandleEvents(100);
    }
  }
  if (overlapped->Internal == kStatusPending) {
    return Fail(ERROR_IO_INCOMPLETE);
  }
  if (transferred != nullptr) {
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  }
  if (overlapped->Internal != ERROR_SUCCESS) {
    return Fail(static_cast<DWORD>(overlapped->Internal));
  }
  return TRUE;
}

BOOL WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  WinUsb* usb = Find<WinUsb>(handle, Kind::WinUsb);
  if (usb == nullptr || usb->file == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  Drain(usb->file, false, pipe);
  return TRUE;
}

const char* SeamPlatformNote() {
  return "";
}
