// The command gateway: mexFunction, its command table and the handlers.
//
// mexFunction (declared with the other host operations in host/mex.h) takes
// every call of NorvaneUsb(command, data) and runs the handler whose name is
// the command, compared exactly. Handlers check their arguments, call the
// link and leave at most one result, in slot 1.
#ifndef NORVANE_GATEWAY_GATEWAY_H
#define NORVANE_GATEWAY_GATEWAY_H

#include "host/mex.h"

namespace Gateway {

using Handler = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct Command {
  const char* name;
  Handler handler;
};

// In the order names are compared: the eight of the module's first release,
// then the commands added for scripts that want to know what happened and
// results in the values' own classes.
extern const Command kCommands[];

int VersionMajor();
int VersionMinor();

void GetVers(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void OpenLink(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void CloseLink(int nlhs);
void WriteCmd(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void Read(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ReadI16(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ExecCmd(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void GetData(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// What the last command that used the link did, and the link's state.
void Status(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// The paths of the present interfaces of the class, in enumeration order.
void List(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// As their namesakes, transfer for transfer; only the result's class
// differs (uint32 for words, int16 for values). Asked for two results, they
// give the outcome second: 0 when every transfer ended as it should, 1 when
// "Status" has something to tell. Given a link's number before their data,
// they act on that link alone.
void ExecCmdTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ReadTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ReadI16Typed(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void GetDataTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// "WriteCmd" with the outcome second, when asked for.
void WriteCmdTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Several links at once: "LinkOpen" opens a path from "List" and gives the
// link's number; "LinkStatus" reports a link (0: that of "Open", with its
// number); the typed commands act on the link whose number comes before
// their data. "ListDevices" gives the present interfaces with what their
// paths tell.
void LinkOpen(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void LinkClose(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void LinkStatus(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ListDevices(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Gives the link where this load's numbers start, before any open of the
// load: otherwise a load whose first open is "Open" numbers from 1, as the
// load before it did, and a number a script kept across an unload names a
// link of the new load.
void NumberThisLoad();

// Starts the record of a command that uses the link: its name for "Status",
// and no transfers yet.
void BeginLinkCommand(const char* name);

// Closes the link when the host unloads the module (clear mex, clear all,
// exit), every link of it, so no device's exclusive handle outlives the
// module.
void CloseOnUnload();

}  // namespace Gateway

#endif  // NORVANE_GATEWAY_GATEWAY_H
