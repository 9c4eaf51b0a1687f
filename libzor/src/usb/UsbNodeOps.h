#pragma once
// The five operations through which the USB layer reaches a device node. By
// default they are the system calls; with ZOR_VIRTUAL_CAMERA set (not empty and
// not "0") they are the virtual driver's, loaded from libzorvirtual.so in the
// folder of the module that holds this code. A value naming no folder the
// virtual camera can use, or a folder it cannot keep its state in, is said on
// standard error and leaves no node to open. Nothing above this table knows
// which one it talks to.
#include "UsbNodeTable.h"
#include "VirtualCameraChoice.h"

namespace zor {

// Chosen once per process, on first use.
const UsbNodeOps& NodeOps();

// The operations in use and, for the virtual driver, its stand-in entry.
struct NodeTable
{
    const UsbNodeOps* ops;
    UsbStandInEntry standIn;
};

// What NodeOps() takes for ChooseVirtualCamera()'s judgement, which it hands to
// the virtual camera. Open to tests of a judgement the folder no longer meets.
NodeTable TableFor(const VirtualCameraChoice& choice);

// Whether the node operations lead to the virtual driver's stand-in camera
// rather than to a real one. Also true when the virtual driver was asked for
// but could not be loaded or has no usable folder: no real camera is reached
// then either.
bool FacesVirtualCamera();

// One line in the system log, under the identity "libZOR".
void LogLine(const char* text);

}  // namespace zor
