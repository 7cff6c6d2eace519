// The command gateway: mexFunction, its command table and the handlers.
//
// mexFunction (declared with the other host operations in host/mex.h) takes
// every call of NorvaneUsb(command, data) and runs the handler whose name is
// the command, compared exactly. Handlers check their arguments, call the
// link and leave at most one result, in slot 1.
#ifndef NORVANE_GATEWAY_GATEWAY_H
#define NORVANE_GATEWAY_GATEWAY_H

#include "host/mex.h"

namespace gateway {

using Handler = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct Command {
  const char* name;
  Handler handler;
};

// In the order names are compared.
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

// Closes the link when the host unloads the module (clear mex, clear all,
// exit), so the device's exclusive handle does not outlive the module.
void CloseOnUnload();

}  // namespace gateway

#endif  // NORVANE_GATEWAY_GATEWAY_H
