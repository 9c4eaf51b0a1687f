#pragma once
// What ZOR_VIRTUAL_CAMERA asks for. The USB layer reads it to choose its node
// operations and the virtual camera to find its state, so both take the same
// folder for usable.
#include <string>

namespace zor {

struct VirtualCameraChoice
{
    enum Kind
    {
        None,      // unset, empty or "0": the kernel driver's nodes
        InMemory,  // "1": the virtual camera, its EEPROM in memory
        Folder,    // a folder the virtual camera keeps eeprom.bin and settings.txt in
        Unusable   // a path that is no such folder: no virtual camera
    };
    Kind kind = None;
    std::string folder;  // the value, for Folder and Unusable
    int error = 0;       // why the folder cannot be used (an errno value)
};

// Makes the folder's last level when its parent exists.
VirtualCameraChoice ChooseVirtualCamera();

}  // namespace zor
