// "Status" and "List": what the link did and which devices are there, for
// scripts (the toolbox) that must tell a time-out from a short reply.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "link/links.h"
#include "link/status.h"

namespace Gateway {

namespace {

// A 1 x 1 double, or null.
mxArray* Scalar(double value) {
  mxArray* matrix = Host::CreateDoubleMatrix(1, 1);
  double* out = matrix != nullptr ? mxGetPr(matrix) : nullptr;
  if (out == nullptr) {
    return nullptr;
  }
  *out = value;
  return matrix;
}

// Sets field of element index to value; false when the host made no value.
bool Set(mxArray* array, int32_t index, const char* field, mxArray* value) {
  if (value == nullptr) {
    return false;
  }
  Host::SetField(array, index, field, value);
  return true;
}

// The n x 1 struct array of the recorded transfers, or null.
mxArray* Transfers(const Norvane::CommandRecord& record) {
  const char* fields[] = {"direction", "asked", "got", "error", "gaveUp"};
  const auto n = static_cast<int32_t>(record.count);
  mxArray* transfers = Host::CreateStructMatrix(n, 1, 5, fields);
  if (transfers == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    const Norvane::TransferRecord& t = record.transfers[i];
    if (!Set(transfers, i, "direction", mxCreateString(t.in ? "in" : "out")) ||
        !Set(transfers, i, "asked", Scalar(t.asked)) || !Set(transfers, i, "got", Scalar(t.got)) ||
        !Set(transfers, i, "error", Scalar(t.error)) ||
        !Set(transfers, i, "gaveUp", Scalar(t.gaveUp ? 1 : 0))) {
      return nullptr;
    }
  }
  return transfers;
}

// The N of the last complete response header, or [] when none arrived.
mxArray* ResponseWords(const Norvane::CommandRecord& record) {
  if (!record.haveResponseWords) {
    return Host::CreateDoubleMatrix(0, 0);
  }
  return Scalar(record.responseWords);
}

// The version as "Vers" gives it, as text: "0.1.0".
std::string VersionText() {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.0", VersionMajor(), VersionMinor());
  return text;
}

struct Paths {
  std::vector<std::string> paths;
  bool complete = true;
};

// No exception may cross the link, which holds a device list meanwhile.
void Collect(const char* path, void* context) {
  auto* found = static_cast<Paths*>(context);
  try {
    found->paths.emplace_back(path);
  } catch (const std::bad_alloc&) {
    found->complete = false;
  }
}

// The present devices' paths, for a call asking for one result; false when
// it asks for another number or the list could not be held whole.
bool PresentPaths(int nlhs, mxArray* plhs[], Paths& found) {
  if (nlhs != 1 || plhs == nullptr) {
    return false;
  }
  Norvane::ListDevices(Collect, &found);
  return found.complete;
}

}  // namespace

void NumberThisLoad() {
  // Each load numbers its links from somewhere of its own, so that a number
  // kept across an unload is very unlikely to name a link of the new load.
  // The link takes the first start it is given in a load, before its first
  // open ("Open"'s included), and ignores the rest.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  Norvane::NumberLinksAfter(static_cast<uint32_t>(ms) & 0x3FFFFFFFu);
}

void BeginLinkCommand(const char* name) {
  Norvane::BeginCommand(Norvane::kOpenLink, name);
}

void Status(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  if (nlhs != 1 || plhs == nullptr) {
    return;
  }
  const char* fields[] = {"open",      "command",    "transfers", "dropped", "responseWords",
                          "openError", "openReason", "platform",  "version"};
  mxArray* status = Host::CreateStructMatrix(1, 1, 9, fields);
  if (status == nullptr) {
    return;
  }
  const Norvane::CommandRecord& record = Norvane::Record();
  if (!Set(status, 0, "open", Scalar(Norvane::LinkIsOpen() ? 1 : 0)) ||
      !Set(status, 0, "command", mxCreateString(Norvane::CommandOf(Norvane::kOpenLink))) ||
      !Set(status, 0, "transfers", Transfers(record)) ||
      !Set(status, 0, "dropped", Scalar(record.dropped)) ||
      !Set(status, 0, "responseWords", ResponseWords(record)) ||
      !Set(status, 0, "openError", Scalar(Norvane::OpenError())) ||
      !Set(status, 0, "openReason", mxCreateString(Norvane::OpenReason())) ||
      !Set(status, 0, "platform", mxCreateString(NORVANE_PLATFORM_LABEL)) ||
      !Set(status, 0, "version", mxCreateString(VersionText().c_str()))) {
    return;
  }
  plhs[0] = status;
}

void List(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  Paths found;
  if (!PresentPaths(nlhs, plhs, found)) {
    return;
  }
  const std::vector<std::string>& paths = found.paths;
  mxArray* cell = Host::CreateCellMatrix(static_cast<int32_t>(paths.size()), 1);
  if (cell == nullptr) {
    return;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    mxArray* path = mxCreateString(paths[i].c_str());
    if (path == nullptr) {
      return;
    }
    Host::SetCell(cell, static_cast<int32_t>(i), path);
  }
  plhs[0] = cell;
}

namespace {

// The link "LinkStatus" names: a uint32 scalar; 0 is the link of "Open".
bool LinkArgument(int nrhs, const mxArray* prhs[], Norvane::LinkNumber& link) {
  if (nrhs != 2 || prhs[1] == nullptr || !mxIsUint32(prhs[1]) ||
      mxGetNumberOfElements(prhs[1]) != 1 || mxGetData(prhs[1]) == nullptr) {
    return false;
  }
  link = {*static_cast<const uint32_t*>(mxGetData(prhs[1]))};
  return true;
}

// A 1 x 1 uint32, or null.
mxArray* Number(uint32_t value) {
  mxArray* matrix = Host::CreateNumericMatrix(1, 1, mxUINT32_CLASS);
  void* out = matrix != nullptr ? mxGetData(matrix) : nullptr;
  if (out == nullptr) {
    return nullptr;
  }
  *static_cast<uint32_t*>(out) = value;
  return matrix;
}

const char* OutcomeName(Norvane::OpenStep step) {
  switch (step) {
    case Norvane::OpenStep::None:
      return "open";
    case Norvane::OpenStep::NotPresent:
      return "notPresent";
    case Norvane::OpenStep::Busy:
      return "busy";
    case Norvane::OpenStep::NoFreeLink:
      return "full";
    default:
      return "failed";
  }
}

// A 1 x 1 double of a 16-bit id, or [] when the path tells none.
mxArray* Id(bool known, uint16_t id) {
  return known ? Scalar(id) : Host::CreateDoubleMatrix(0, 0);
}

}  // namespace

void LinkOpen(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs != 1 || plhs == nullptr || nrhs != 2 || prhs[1] == nullptr || !mxIsChar(prhs[1])) {
    return;
  }
  // The host's copy of the path is ours to release, whatever happens.
  const std::unique_ptr<char, void (*)(void*)> copy(mxArrayToString(prhs[1]), mxFree);
  const char* path = copy.get();
  if (path == nullptr) {
    return;
  }
  // As for "Open": every link is closed when the module is unloaded.
  mexAtExit(CloseOnUnload);
  NumberThisLoad();
  const Norvane::PathOpen opened = Norvane::OpenPath(path);
  const char* fields[] = {"link", "outcome", "openError", "openReason"};
  mxArray* result = Host::CreateStructMatrix(1, 1, 4, fields);
  if (result == nullptr || !Set(result, 0, "link", Number(opened.link.value)) ||
      !Set(result, 0, "outcome", mxCreateString(OutcomeName(opened.step))) ||
      !Set(result, 0, "openError", Scalar(opened.error)) ||
      !Set(result, 0, "openReason", mxCreateString(opened.reason))) {
    // Nobody would know the link's number: it must not stay open.
    Norvane::CloseLink(opened.link);
    return;
  }
  plhs[0] = result;
}

void LinkStatus(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Norvane::LinkNumber link = {0};
  if (nlhs != 1 || plhs == nullptr || !LinkArgument(nrhs, prhs, link)) {
    return;
  }
  const char* fields[] = {"open",      "link",    "path",         "command",
                          "transfers", "dropped", "responseWords"};
  mxArray* status = Host::CreateStructMatrix(1, 1, 7, fields);
  if (status == nullptr) {
    return;
  }
  const Norvane::CommandRecord& record = Norvane::RecordOf(link);
  if (!Set(status, 0, "open", Scalar(Norvane::IsOpen(link) ? 1 : 0)) ||
      !Set(status, 0, "link", Number(Norvane::NumberOf(link).value)) ||
      !Set(status, 0, "path", mxCreateString(Norvane::PathOf(link))) ||
      !Set(status, 0, "command", mxCreateString(Norvane::CommandOf(link))) ||
      !Set(status, 0, "transfers", Transfers(record)) ||
      !Set(status, 0, "dropped", Scalar(record.dropped)) ||
      !Set(status, 0, "responseWords", ResponseWords(record))) {
    return;
  }
  plhs[0] = status;
}

void ListDevices(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  Paths found;
  if (!PresentPaths(nlhs, plhs, found)) {
    return;
  }
  const std::vector<std::string>& paths = found.paths;
  const char* fields[] = {"path", "vendorId", "productId", "serial"};
  mxArray* list = Host::CreateStructMatrix(static_cast<int32_t>(paths.size()), 1, 4, fields);
  if (list == nullptr) {
    return;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto k = static_cast<int32_t>(i);
    const std::string& path = paths[i];
    const Norvane::PathIds ids = Norvane::DescribePath(path.c_str());
    std::string serial;
    try {
      serial = path.substr(ids.serialAt, ids.serialLength);
    } catch (const std::exception&) {
      return;
    }
    if (!Set(list, k, "path", mxCreateString(path.c_str())) ||
        !Set(list, k, "vendorId", Id(ids.ids, ids.vendor)) ||
        !Set(list, k, "productId", Id(ids.ids, ids.product)) ||
        !Set(list, k, "serial", mxCreateString(serial.c_str()))) {
      return;
    }
  }
  plhs[0] = list;
}

}  // namespace Gateway
