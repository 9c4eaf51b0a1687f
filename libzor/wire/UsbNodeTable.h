#pragma once
// The table of node operations a driver stand-in hands to the USB layer: the
// five operations through which libZOR reaches a device node, and the entry
// point and file name under which the virtual driver offers them.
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
