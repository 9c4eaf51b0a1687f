/*
 * Keeps the camera library's resolutions sorted into one array per binning and answers searches on
 * them. Build fills the arrays during static initialisation and Release frees them at exit; both
 * can also be called again to replace or drop the table. Each query first turns the binning into a
 * group index with GroupOf, then scans that group from front to back. The arrays are shared and
 * unlocked, so a rebuild must not overlap a query.
 */
#include "SupportedResolutions.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "ZORBinning.h"

namespace
{
// The editor leaves out the 4x horizontal binnings.
QMap<QString, int> EditorBinnings()
{
    // Keyed by name, so iterating gives the names in alphabetical order, not in the order of
    // kBinningNames.
    QMap<QString, int> codes;
    for (const zor::BinningEntry& b : zor::kBinningNames)
        if (zor::HorizontalFactor(b.code) != 4)
            codes.insert(QString::fromLatin1(b.name), b.code);
    return codes;
}

QMap<int, QString> AllBinnings()
{
    QMap<int, QString> names;
    for (const zor::BinningEntry& b : zor::kBinningNames)
        names.insert(b.code, QString::fromLatin1(b.name));
    return names;
}
}  // namespace

const QMap<QString, int> BinningNameToCode = EditorBinnings();
const QMap<int, QString> BinningCodeToName = AllBinnings();

// GroupOf's index into this list also selects the entry in resolutions and counts, so the three
// must stay parallel. All are constant-initialised and therefore ready before tableBeforeMain
// calls Build.
int32_t SupportedResolutions::binnings[kGroupCount] = {0, 1, 2, 4, 8, 5, 9, 6, 10};
ZORResolutionInfo* SupportedResolutions::resolutions[kGroupCount] = {};
int32_t SupportedResolutions::counts[kGroupCount] = {};

namespace
{
// Far more than libZOR's table holds.
constexpr int kEnumerationBufferSize = 32768;
// Start of every minimum search: wider than any sensor.
constexpr int kNoMinimum = 16777215;

// Squared distance in 32-bit unsigned arithmetic: it wraps instead of overflowing
// for far-off requests, and is compared unsigned.
uint32_t SquaredDistance(int a, int b)
{
    // The sign of the difference does not matter: for 100 and 103, d wraps to 4294967293, and its
    // square wraps back to 9.
    const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    return d * d;
}

// libZOR builds its own table when it is loaded, which happens before this
// program's initialisers run.
const struct TableBeforeMain
{
    TableBeforeMain() { SupportedResolutions::Build(); }
    ~TableBeforeMain() { SupportedResolutions::Release(); }
} tableBeforeMain;
}  // namespace

void SupportedResolutions::Build()
{
    std::vector<ZORResolutionInfo> buffer(kEnumerationBufferSize);
    const int n = EnumerateZORResolutions(buffer.data(), kEnumerationBufferSize, -1, -1, -1, -1.0f);
    // The count is capped so that a total above the buffer's size cannot lead to reading past its
    // end.
    Build(buffer.data(), std::min(n, kEnumerationBufferSize));
}

void SupportedResolutions::Build(const ZORResolutionInfo* list, int count)
{
    // Drops the old arrays first, so a repeated build leaks nothing and an empty list leaves an
    // empty table. The list must therefore not point into the table itself.
    Release();
    if (!list || count <= 0)
        return;
    for (int g = 0; g < kGroupCount; ++g)
    {
        // Counts first to size the array exactly, then copies with the same test and in the list's
        // order. Records whose binning is not in binnings are left out.
        const int n = static_cast<int>(
            std::count_if(list, list + count, [g](const ZORResolutionInfo& r) { return r.binning == binnings[g]; }));
        if (n == 0)
            continue;
        resolutions[g] = new ZORResolutionInfo[n];
        std::copy_if(list, list + count, resolutions[g],
                     [g](const ZORResolutionInfo& r) { return r.binning == binnings[g]; });
        counts[g] = n;
    }
}

void SupportedResolutions::Release()
{
    for (int g = 0; g < kGroupCount; ++g)
    {
        delete[] resolutions[g];
        // Cleared so that a second Release, or the one at the start of Build, finds nothing to
        // free.
        resolutions[g] = nullptr;
        counts[g] = 0;
    }
}

int SupportedResolutions::GroupOf(int binning)
{
    for (int g = 0; g < kGroupCount; ++g)
        if (binnings[g] == binning)
            return g;
    return -1;
}

int SupportedResolutions::Count(int binning)
{
    const int g = GroupOf(binning);
    // -1 means an unknown binning, 0 a known one without records.
    return g < 0 ? -1 : counts[g];
}

bool SupportedResolutions::GetLargest(int binning, ZORResolutionInfo* out)
{
    const int g = GroupOf(binning);
    if (g < 0 || counts[g] == 0)
        return false;
    const ZORResolutionInfo* group = resolutions[g];
    int best = 0;
    // The strict comparison keeps the first of several records with the same area.
    for (int i = 1; i < counts[g]; ++i)
        if (group[i].width * group[i].height > group[best].width * group[best].height)
            best = i;
    *out = group[best];
    return true;
}

bool SupportedResolutions::GetRange(int binning, int* minWidth, int* minHeight, int* maxWidth, int* maxHeight)
{
    *minWidth = *minHeight = *maxWidth = *maxHeight = 0;
    const int g = GroupOf(binning);
    if (g < 0)
        return false;
    *minWidth = *minHeight = kNoMinimum;
    // A known binning without records skips this loop and still returns true, with the minima at
    // kNoMinimum and the maxima at 0.
    for (int i = 0; i < counts[g]; ++i)
    {
        const ZORResolutionInfo& r = resolutions[g][i];
        *minWidth = std::min(*minWidth, static_cast<int>(r.width));
        *maxWidth = std::max(*maxWidth, static_cast<int>(r.width));
        *minHeight = std::min(*minHeight, static_cast<int>(r.height));
        *maxHeight = std::max(*maxHeight, static_cast<int>(r.height));
    }
    return true;
}

void SupportedResolutions::FindNearest(int width, int height, int binning, ZORResolutionInfo* out)
{
    const int g = GroupOf(binning);
    if (g < 0)
        return;
    uint32_t best = std::numeric_limits<uint32_t>::max();
    const ZORResolutionInfo* nearest = nullptr;
    for (int i = 0; i < counts[g]; ++i)
    {
        const ZORResolutionInfo& r = resolutions[g][i];
        const uint32_t d = SquaredDistance(width, r.width) + SquaredDistance(height, r.height);
        // The second test accepts the first record even at the greatest possible distance. On a
        // tie the earlier record stays.
        if (d < best || !nearest)
        {
            best = d;
            nearest = &r;
        }
    }
    // With nothing found, out keeps what the caller put there; the sensor drawing passes its
    // current record in and relies on that.
    if (nearest)
        *out = *nearest;
}

bool SupportedResolutions::FindNearestAlongAxis(int width, int height, int binning, bool sameWidth,
                                                ZORResolutionInfo* out)
{
    const int g = GroupOf(binning);
    if (g < 0)
        return false;
    uint32_t best = std::numeric_limits<uint32_t>::max();
    const ZORResolutionInfo* nearest = nullptr;
    for (int i = 0; i < counts[g]; ++i)
    {
        const ZORResolutionInfo& r = resolutions[g][i];
        // The fixed dimension must match exactly and only the other is searched: with sameWidth,
        // 752x470 can give 752x480 but never a record of another width.
        if (sameWidth ? r.width != width : r.height != height)
            continue;
        const uint32_t d = sameWidth ? SquaredDistance(height, r.height) : SquaredDistance(width, r.width);
        if (d < best || !nearest)
        {
            best = d;
            nearest = &r;
        }
    }
    // Unlike FindNearest, this reports a miss to the caller; out is untouched then.
    if (!nearest)
        return false;
    *out = *nearest;
    return true;
}
