#include "VirtualCameraChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zor {

VirtualCameraChoice ChooseVirtualCamera()
{
    VirtualCameraChoice choice;
    const char* value = std::getenv("ZOR_VIRTUAL_CAMERA");
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0)
        return choice;
    if (std::strcmp(value, "1") == 0)
    {
        choice.kind = VirtualCameraChoice::InMemory;
        return choice;
    }
    choice.folder = value;
    struct stat st;
    // Only the last level is made: a missing parent means a mistyped path.
    if (::mkdir(value, 0755) != 0 && errno != EEXIST)
        choice.error = errno;
    else if (::stat(value, &st) != 0)
        choice.error = errno;
    else if (!S_ISDIR(st.st_mode))
        choice.error = ENOTDIR;
    // settings.txt and eeprom.bin are read there, and eeprom.bin is written
    // beside itself and renamed into place.
    else if (::faccessat(AT_FDCWD, value, R_OK | W_OK | X_OK, AT_EACCESS) != 0)
        choice.error = errno;
    choice.kind = choice.error == 0 ? VirtualCameraChoice::Folder : VirtualCameraChoice::Unusable;
    return choice;
}

}  // namespace zor
