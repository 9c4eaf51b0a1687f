#pragma once
// The five operations through which the USB layer reaches a device node. By
// default they are the system calls; with ZOR_VIRTUAL_CAMERA set (not empty and
// not "0") they are the virtual driver's, loaded from libzorvirtual.so in the
// folder of the module that holds this code. Nothing above this table knows
// which one it talks to.
#include <sys/types.h>

#include <cstddef>

extern "C" {

struct UsbNodeOps
{
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
};

// Entry point the virtual driver exports.
typedef const UsbNodeOps* (*UsbNodeOpsEntry)(void);
#define ZOR_VIRTUAL_NODE_OPS_ENTRY "ZorVirtualNodeOps"
#define ZOR_VIRTUAL_LIBRARY_NAME "libzorvirtual.so"
}

namespace zor {

// Chosen once per process, on first use.
const UsbNodeOps& NodeOps();

// One line in the system log, under the identity "libZOR".
void LogLine(const char* text);

}  // namespace zor
