// What a whole-file write of a settings file costs, and the part of it that the
// sync of the folder after the rename adds, next to a plain write of a
// temporary file, fsync and rename without that sync.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "BenchHarness.h"
#include "ReplaceFile.h"

namespace {

// The size of OmbrixApp's settings file.
const std::string kSettings(560, 's');

bool PlainReplace(const std::string& path)
{
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, kSettings.data(), kSettings.size()) == static_cast<ssize_t>(kSettings.size()) &&
                    fsync(fd) == 0;
    return (close(fd) == 0) && ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    return (close(fd) == 0) && ok;
}

}  // namespace

int main()
{
    char folderTemplate[] = "/tmp/replace_file_benchXXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    const std::string folder = folderTemplate;
    const std::string path = folder + "/OmbrixApp.cfg";
    bool ok = Velcore::ReplaceFile(path, kSettings);

    const double whole = bench::MedianSeconds([&] { ok = Velcore::ReplaceFile(path, kSettings) && ok; }, 31, 3);
    const double plain = bench::MedianSeconds([&] { ok = PlainReplace(path) && ok; }, 31, 3);
    // The folder's sync alone, each time right after a rename made it dirty.
    double syncTotal = 0;
    const int syncs = 31;
    for (int i = 0; i < syncs; ++i)
    {
        ok = PlainReplace(path) && ok;
        syncTotal += bench::MedianSeconds([&] { ok = SyncFolder(folder) && ok; }, 1, 0);
    }
    std::printf("Whole-file write of a %zu-byte settings file in %s\n", kSettings.size(), folder.c_str());
    bench::Report("ReplaceFile (rename path, folder synced)", whole * 1e3, "ms", plain * 1e3,
                  "temporary file, fsync, rename");
    bench::Report("folder sync after a rename (mean)", syncTotal / syncs * 1e3, "ms", plain * 1e3,
                  "temporary file, fsync, rename");
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
    rmdir(folder.c_str());
    return ok ? 0 : 1;
}
