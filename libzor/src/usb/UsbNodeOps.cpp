#include "UsbNodeOps.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VirtualCameraChoice.h"

namespace zor {
namespace {

int SystemOpen(const char* path, int flags) { return ::open(path, flags); }
int SystemClose(int fd) { return ::close(fd); }
int SystemIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
void* SystemMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return ::mmap(address, length, protection, flags, fd, offset);
}
int SystemMunmap(void* address, size_t length) { return ::munmap(address, length); }

const UsbNodeOps kSystemOps = {SystemOpen, SystemClose, SystemIoctl, SystemMmap, SystemMunmap};

// Used when the virtual driver was asked for but cannot be loaded or has no
// usable folder: every node is missing, so the open fails as it would without
// the kernel driver.
int MissingOpen(const char*, int)
{
    errno = ENOENT;
    return -1;
}
const UsbNodeOps kMissingOps = {MissingOpen, SystemClose, SystemIoctl, SystemMmap, SystemMunmap};

// Folder of the module (shared library or program) that holds this code.
std::string OwnModuleFolder()
{
    Dl_info info{};
    link_map* map = nullptr;
    std::string path;
    if (dladdr1(reinterpret_cast<void*>(&OwnModuleFolder), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        path = map->l_name;
    else
    {
        // The main program's link map has no name; argv[0] may be relative.
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n > 0)
            path.assign(buffer, static_cast<size_t>(n));
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The value as one line: control characters (a newline, a tab, an escape)
// written as C escapes.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            line += c;
        else if (c == '\n')
            line += "\\n";
        else if (c == '\t')
            line += "\\t";
        else if (c == '\r')
            line += "\\r";
        else
        {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            line += escape;
        }
    }
    return line;
}

// Said on standard error, where whoever set the variable looks.
void SayUnusable(const std::string& folder, const std::string& reason)
{
    std::fprintf(stderr, "ZOR_VIRTUAL_CAMERA: cannot use the folder '%s': %s; no virtual camera\n",
                 OneLine(folder).c_str(), OneLine(reason).c_str());
}

NodeTable LoadVirtualOps(const VirtualCameraChoice& choice)
{
    std::string library = OwnModuleFolder() + "/" + ZOR_VIRTUAL_LIBRARY_NAME;
    // Kept loaded for the rest of the process: open nodes point into it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        LogLine(("Could not load the virtual camera " + library + ": " + (reason ? reason : "unknown error")).c_str());
        return {&kMissingOps, nullptr};
    }
    auto entry = reinterpret_cast<UsbNodeOpsEntry>(dlsym(handle, ZOR_VIRTUAL_NODE_OPS_ENTRY));
    const UsbNodeOps* ops = entry ? entry() : nullptr;
    if (ops == nullptr)
    {
        LogLine(("Could not load the virtual camera " + library + ": no " ZOR_VIRTUAL_NODE_OPS_ENTRY).c_str());
        return {&kMissingOps, nullptr};
    }
    auto boot = reinterpret_cast<VirtualCameraBootEntry>(dlsym(handle, ZOR_VIRTUAL_BOOT_ENTRY));
    if (boot == nullptr)
    {
        LogLine(("Could not load the virtual camera " + library + ": no " ZOR_VIRTUAL_BOOT_ENTRY).c_str());
        return {&kMissingOps, nullptr};
    }
    // The camera keeps its state where this layer judged it could, or there is none.
    char reason[256] = {};
    const bool inFolder = choice.kind == VirtualCameraChoice::Folder;
    if (!boot(inFolder ? choice.folder.c_str() : nullptr, reason, sizeof reason))
    {
        SayUnusable(choice.folder, reason);
        return {&kMissingOps, nullptr};
    }
    return {ops, reinterpret_cast<UsbStandInEntry>(dlsym(handle, ZOR_VIRTUAL_STAND_IN_ENTRY))};
}

const NodeTable& Table()
{
    static const NodeTable table = TableFor(ChooseVirtualCamera());
    return table;
}

}  // namespace

NodeTable TableFor(const VirtualCameraChoice& choice)
{
    switch (choice.kind)
    {
    case VirtualCameraChoice::None:
        return {&kSystemOps, nullptr};
    case VirtualCameraChoice::Unusable:
        // No camera rather than one in memory, which would take a firmware update
        // and forget it at exit.
        SayUnusable(choice.folder, std::strerror(choice.error));
        return {&kMissingOps, nullptr};
    case VirtualCameraChoice::InMemory:
    case VirtualCameraChoice::Folder:
        break;
    }
    return LoadVirtualOps(choice);
}

void LogLine(const char* text)
{
    openlog("libZOR", LOG_NDELAY, LOG_USER);
    syslog(LOG_INFO, "%s", text);
    closelog();
}

const UsbNodeOps& NodeOps()
{
    return *Table().ops;
}

bool FacesVirtualCamera()
{
    const NodeTable& table = Table();
    if (table.ops == &kSystemOps)
        return false;
    return table.standIn == nullptr || table.standIn();
}

}  // namespace zor
