// Opening an interface and moving bytes: libusb's asynchronous bulk
// transfers. A transfer ends only inside libusb's event handling, which runs
// while the emulated layer waits (an event, a waiting completion query, an
// abort, a close); its callback reports the end. Reads come here in whole
// packets (the emulated layer keeps what its caller did not ask for), so a
// device's packet never overflows the request.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "link/seam/emulated/hook.h"
#include "link/seam/libusb/recording.h"
#include "link/seam/libusb/usb_port.h"

namespace UsbSeam {

namespace {

// WinUSB's speed codes.
constexpr UCHAR kLowSpeed = 1;
constexpr UCHAR kFullSpeed = 2;
constexpr UCHAR kHighSpeed = 3;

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

class UsbFile;

// A transfer of an open file, from its submission to its end; then kept by
// the file for its next one, so that a transfer allocates nothing of ours
// and no libusb transfer once the file has made its first few.
struct Pending {
  libusb_transfer* transfer = nullptr;
  OVERLAPPED* record = nullptr;
  UsbFile* file = nullptr;  // null once the file is gone: freed at its end
  UCHAR pipe = 0;
  bool cancelled = false;
  Pending* nextSpare = nullptr;
};

std::vector<Pending*> pending;

void Free(Pending* p) {
  libusb_free_transfer(p->transfer);
  delete p;
}

void Reuse(Pending* p);

void LIBUSB_CALL Ended(libusb_transfer* transfer) {
  auto* p = static_cast<Pending*>(transfer->user_data);
  pending.erase(std::find(pending.begin(), pending.end(), p));
  OVERLAPPED* record = p->record;
  const DWORD status = ErrorOf(transfer->status);
  RecordEnd(*transfer, status);
  const auto bytes = static_cast<uint32_t>(std::max(transfer->actual_length, 0));
  Reuse(p);
  Emulated::TransferEnded(record, status, bytes);
}

Pending* PendingOn(const OVERLAPPED* record) {
  for (Pending* p : pending) {
    if (p->record == record) {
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
void Drain(const UsbFile* file, bool everyPipe, UCHAR pipe) {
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

// An interface claimed on an open device.
class UsbFile : public Emulated::OpenInterface {
 public:
  UsbFile(libusb_device_handle* handle, Config config, const libusb_interface* usbInterface,
          int number)
      : handle_(handle), config_(std::move(config)), interface_(usbInterface), number_(number) {}
  ~UsbFile() override {
    // Close has ended every transfer; any left over (a world dropped without
    // closing) is freed at its end instead of coming back here.
    for (Pending* p : pending) {
      if (p->file == this) {
        p->file = nullptr;
      }
    }
    while (spare_ != nullptr) {
      Pending* p = spare_;
      spare_ = p->nextSpare;
      Free(p);
    }
  }
  UsbFile(const UsbFile&) = delete;
  UsbFile& operator=(const UsbFile&) = delete;

  // A transfer that has ended, kept for the next.
  void Keep(Pending* p) {
    p->nextSpare = spare_;
    spare_ = p;
  }

  UCHAR Speed() const override {
    switch (libusb_get_device_speed(libusb_get_device(handle_))) {
      case LIBUSB_SPEED_LOW:
        return kLowSpeed;
      case LIBUSB_SPEED_FULL:
        return kFullSpeed;
      default:
        return kHighSpeed;  // WinUSB reports super speed as high speed too
    }
  }

  bool Setting(UCHAR alternate, USB_INTERFACE_DESCRIPTOR& out) const override {
    const libusb_interface_descriptor* setting = SettingOf(alternate);
    if (setting == nullptr) {
      return false;
    }
    out.bLength = setting->bLength;
    out.bDescriptorType = setting->bDescriptorType;
    out.bInterfaceNumber = setting->bInterfaceNumber;
    out.bAlternateSetting = setting->bAlternateSetting;
    out.bNumEndpoints = setting->bNumEndpoints;
    out.bInterfaceClass = setting->bInterfaceClass;
    out.bInterfaceSubClass = setting->bInterfaceSubClass;
    out.bInterfaceProtocol = setting->bInterfaceProtocol;
    out.iInterface = setting->iInterface;
    return true;
  }

  bool EndpointAt(UCHAR alternate, UCHAR index, Emulated::Endpoint& out) const override {
    const libusb_interface_descriptor* setting = SettingOf(alternate);
    if (setting == nullptr || index >= setting->bNumEndpoints) {
      return false;
    }
    const libusb_endpoint_descriptor& endpoint = setting->endpoint[index];
    out.address = endpoint.bEndpointAddress;
    out.attributes = endpoint.bmAttributes;
    out.maxPacketSize = endpoint.wMaxPacketSize;
    out.interval = endpoint.bInterval;
    return true;
  }

  // The configuration was read at the open and is kept as it was.
  bool FixedEndpoints() const override { return true; }

  Emulated::Started Submit(const Emulated::Transfer& t, DWORD& error) override {
    if (t.length > INT_MAX) {
      error = ERROR_INVALID_PARAMETER;
      return Emulated::Started::Failed;
    }
    Pending* p = Spare();
    try {
      pending.reserve(pending.size() + 1);
    } catch (const std::bad_alloc&) {
      Keep(p);
      p = nullptr;
    }
    if (p == nullptr) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return Emulated::Started::Failed;
    }
    libusb_transfer* transfer = p->transfer;
    p->record = t.record;
    p->pipe = t.pipe;
    p->cancelled = false;
    libusb_fill_bulk_transfer(transfer, handle_, t.pipe, t.buffer, static_cast<int>(t.length),
                              Ended, p, t.timeoutMs);
    if (!t.in) {
      RecordCommand(t.buffer, t.length);
    }
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
      Keep(p);
      error = ErrorOf(submitted);
      return Emulated::Started::Failed;
    }
    pending.push_back(p);
    return Emulated::Started::Pending;
  }

  // WinUSB's abort returns once the pipe's transfers have ended.
  void AbortPipe(UCHAR pipe) override { Drain(this, false, pipe); }

  // CLEAR_FEATURE(ENDPOINT_HALT) to the device, and the host's data toggle
  // reset with it.
  DWORD ResetPipe(UCHAR pipe) override {
    const int code = libusb_clear_halt(handle_, pipe);
    return code == 0 ? ERROR_SUCCESS : ErrorOf(code);
  }

  // Nothing may still be writing into a caller's buffer once the file is gone.
  void Close() override {
    Drain(this, true, 0);
    libusb_release_interface(handle_, number_);
    libusb_close(handle_);
    RecordClose();
  }

 private:
  // A kept transfer, or a new one; null without memory.
  Pending* Spare() {
    if (Pending* p = spare_) {
      spare_ = p->nextSpare;
      p->nextSpare = nullptr;
      return p;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    auto* p = transfer != nullptr ? new (std::nothrow) Pending : nullptr;
    if (p == nullptr) {
      libusb_free_transfer(transfer);
      return nullptr;
    }
    p->transfer = transfer;
    p->file = this;
    return p;
  }

  const libusb_interface_descriptor* SettingOf(UCHAR alternate) const {
    return alternate < interface_->num_altsetting ? &interface_->altsetting[alternate] : nullptr;
  }

  libusb_device_handle* handle_;
  Config config_;                      // owns what interface_ points into
  const libusb_interface* interface_;  // the interface in config_
  int number_;
  Pending* spare_ = nullptr;
};

void Reuse(Pending* p) {
  if (p->file != nullptr) {
    p->file->Keep(p);
  } else {
    Free(p);
  }
}

}  // namespace

std::unique_ptr<Emulated::OpenInterface> UsbPort::Open(const Emulated::Interface& which,
                                                       DWORD& error) {
  const auto& wanted = static_cast<const UsbInterface&>(which);
  Config config = ConfigOf(wanted.device());
  const libusb_interface* usbInterface = nullptr;
  for (int i = 0; config != nullptr && i < config->bNumInterfaces; ++i) {
    const libusb_interface& candidate = config->interface[i];
    if (candidate.num_altsetting > 0 &&
        candidate.altsetting[0].bInterfaceNumber == wanted.location.interfaceNumber) {
      usbInterface = &candidate;
    }
  }
  const int number = wanted.location.interfaceNumber;
  libusb_device_handle* handle = nullptr;
  int code =
      usbInterface != nullptr ? libusb_open(wanted.device(), &handle) : LIBUSB_ERROR_NOT_FOUND;
  if (code == 0) {
    // Another program (or a kernel driver) holding the interface makes the
    // claim fail as busy: WinUSB refuses a second open the same way.
    code = libusb_claim_interface(handle, number);
    if (code != 0) {
      libusb_close(handle);
    }
  }
  if (code != 0) {
    // A device unplugged since it was found is not found.
    error = code == LIBUSB_ERROR_NO_DEVICE ? ERROR_FILE_NOT_FOUND : ErrorOf(code);
    return nullptr;
  }
  auto* file = new (std::nothrow) UsbFile(handle, std::move(config), usbInterface, number);
  if (file == nullptr) {
    libusb_release_interface(handle, number);
    libusb_close(handle);
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  RecordOpen(which.path);
  return std::unique_ptr<Emulated::OpenInterface>(file);
}

void UsbPort::Cancel(OVERLAPPED* record) {
  if (Pending* p = PendingOn(record)) {
    RequestCancel(p);
  }
}

// Waiting is only asked for after a cancellation; were it asked for before,
// the wait would have no end on a silent device.
void UsbPort::Finish(OVERLAPPED* record) {
  if (Pending* p = PendingOn(record)) {
    RequestCancel(p);
  }
  while (PendingOn(record) != nullptr) {
    HandleEvents(100);
  }
}

bool UsbPort::Wait(HANDLE event, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  if (ms == INFINITE) {
    while (!Emulated::Signalled(event)) {
      HandleEvents(1000);
    }
    return true;
  }
  // The clock is read again only when the event handling came back with the
  // event still unset, not on the usual way, where one pass ends the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (Emulated::Signalled(event)) {
    return true;
  }
  for (long long left = ms; left > 0;) {
    HandleEvents(left);
    if (Emulated::Signalled(event)) {
      return true;
    }
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  }
  return false;
}

}  // namespace UsbSeam

Emulated::Port& Emulated::ThePort() {
  static UsbSeam::UsbPort port;
  return port;
}

// Nothing is recorded or injected on real hardware.
Emulated::Hook* Emulated::TheHook() {
  return nullptr;
}
