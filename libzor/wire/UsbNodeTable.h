#pragma once
// The table of node operations a driver stand-in hands to the USB layer: the
// five operations through which libZOR reaches a device node, and the entry
// points and file name under which the virtual driver offers them.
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
// Optional entry: whether the camera behind the virtual driver is the stand-in
// (false while it presents itself as a real camera). Without it, it is.
typedef bool (*UsbStandInEntry)(void);
#define ZOR_VIRTUAL_STAND_IN_ENTRY "ZorVirtualIsStandIn"
#define ZOR_VIRTUAL_LIBRARY_NAME "libzorvirtual.so"
}
