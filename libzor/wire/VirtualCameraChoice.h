#pragma once
// What ZOR_VIRTUAL_CAMERA asks for. Only the USB layer reads and judges it; it
// hands its judgement to the virtual camera when it loads it, so the camera
// opened keeps its state where the USB layer found it could.
#include <cstddef>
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

extern "C" {
// Entry point through which the USB layer starts the virtual camera with its
// state in `folder` (null: in memory). It answers true when the camera holds that
// state; else false with the reason, one line, in `reason`.
typedef bool (*VirtualCameraBootEntry)(const char* folder, char* reason, size_t reasonBytes);
#define ZOR_VIRTUAL_BOOT_ENTRY "ZorVirtualBoot"
}
