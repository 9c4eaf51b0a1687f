/*
 * Lists the frame sizes the sensor can read out under each binning, with their frame-rate ranges,
 * and answers filtered queries from that list. BuildResolutionTable generates the entries and
 * sorts them by falling area; ResolutionTable keeps one result, which a load-time object causes to
 * be built. EnumerateResolutions walks it in order, so a short output list receives the largest
 * matching frames.
 */
#include "ResolutionTable.h"

#include <cmath>
#include <utility>

namespace zor {
namespace {

// Equal areas, such as 640 x 240 and 320 x 480, rank before each other in neither direction, so
// their final order follows from the exact swaps below.
inline bool Before(const ZORResolutionInfo& a, const ZORResolutionInfo& b)
{
    return a.width * a.height > b.width * b.height;
}

using Iter = std::vector<ZORResolutionInfo>::iterator;

// The order among equal areas is part of the table's contract, so the sort is
// spelled out (an introsort with median-of-three pivot and a final insertion
// pass over blocks of 16) instead of depending on a standard library's std::sort.
void MedianToFirst(Iter result, Iter a, Iter b, Iter c)
{
    if (Before(*a, *b))
    {
        if (Before(*b, *c))
            std::iter_swap(result, b);
        else if (Before(*a, *c))
            std::iter_swap(result, c);
        else
            std::iter_swap(result, a);
    }
    else if (Before(*a, *c))
        std::iter_swap(result, a);
    else if (Before(*b, *c))
        std::iter_swap(result, c);
    else
        std::iter_swap(result, b);
}

// Neither scan checks bounds: the median of three leaves an element that stops each one, and after
// a swap the exchanged elements do. The pivot must lie outside the range so that it stays put.
Iter Partition(Iter first, Iter last, Iter pivot)
{
    while (true)
    {
        while (Before(*first, *pivot))
            ++first;
        --last;
        while (Before(*pivot, *last))
            --last;
        if (!(first < last))
            return first;
        std::iter_swap(first, last);
        ++first;
    }
}

void IntroLoop(Iter first, Iter last)
{
    while (last - first > 16)
    {
        Iter mid = first + (last - first) / 2;
        MedianToFirst(first, first + 1, mid, last - 1);
        Iter cut = Partition(first + 1, last, first);
        // Recurses on the smaller areas and loops on the larger. Blocks of up to 16 stay unsorted
        // inside, but no area exceeds one in an earlier block.
        IntroLoop(cut, last);
        last = cut;
    }
}

// Has no lower bound: an element ahead of i must have at least its area, or the scan runs off the
// front.
void LinearInsert(Iter i)
{
    ZORResolutionInfo value = *i;
    Iter prev = i - 1;
    while (Before(value, *prev))
    {
        *i = *prev;
        i = prev;
        --prev;
    }
    *i = value;
}

void InsertionSort(Iter first, Iter last)
{
    if (first == last)
        return;
    for (Iter i = first + 1; i != last; ++i)
    {
        if (Before(*i, *first))
        {
            ZORResolutionInfo value = *i;
            std::move_backward(first, i, i + 1);
            *first = value;
        }
        else
            LinearInsert(i);
    }
}

void SortByArea(std::vector<ZORResolutionInfo>& v)
{
    Iter first = v.begin(), last = v.end();
    if (first == last)
        return;
    IntroLoop(first, last);
    if (last - first > 16)
    {
        InsertionSort(first, first + 16);
        // The first block already holds the largest areas, so one of them stops each unchecked
        // insert.
        for (Iter i = first + 16; i != last; ++i)
            LinearInsert(i);
    }
    else
        InsertionSort(first, last);
}

}  // namespace

std::vector<ZORResolutionInfo> BuildResolutionTable()
{
    // Sensor: 752 x 480 read out at a 30 MHz pixel clock; a frame takes
    // (rows + blanking) x line length + 8 clocks.
    static const int factors[3] = {1, 2, 4};
    static const int minBlank[3] = {600, 70, 70};
    static const int hBits[3] = {ZORBinNone, ZORBinHorizontal2, ZORBinHorizontal4};
    static const int vBits[3] = {ZORBinNone, ZORBinVertical2, ZORBinVertical4};

    std::vector<ZORResolutionInfo> table;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            const int hf = factors[i], vf = factors[j];
            for (int s = 0; s <= 752; s += hf)
            {
                const int w = s / hf;
                if (w == 0)
                    continue;
                // Unbinned, 752 columns get the minimum blanking of 600 and a line of 1352 clocks;
                // 32 columns get 628 and a line of 660.
                const int blank = 660 - s > minBlank[i] ? 660 - s : minBlank[i];
                const int line = blank + s;
                for (int t = 0; t <= 480; t += vf)
                {
                    const int h = t / vf;
                    if (h == 0 || (w * h) % 512 != 0)
                        continue;
                    ZORResolutionInfo r;
                    r.width = w;
                    r.height = h;
                    r.binning = hBits[i] + vBits[j];
                    // The height counted here is the binned one. For 752 x 480 unbinned, the
                    // maximum is 30000000 / (486 x 1352 + 8), about 45.7 fps, and the minimum
                    // about 0.68.
                    r.minFps = 30000000.0f / (static_cast<float>((h + 32290) * line) + 8.0f);
                    r.maxFps = 30000000.0f / (static_cast<float>((h + 6) * line) + 8.0f);
                    r.fps = (r.maxFps + r.minFps) * 0.5f;
                    table.push_back(r);
                }
            }
        }
    }
    SortByArea(table);
    return table;
}

const std::vector<ZORResolutionInfo>& ResolutionTable()
{
    // Being local to the function, the table is complete even for a caller that runs during static
    // initialization.
    static const std::vector<ZORResolutionInfo> table = BuildResolutionTable();
    return table;
}

namespace {
// Built when the library is loaded, before any export can run.
const struct TableAtLoad
{
    TableAtLoad() { ResolutionTable(); }
} tableAtLoad;
}  // namespace

int32_t EnumerateResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                             int32_t binning, float fps)
{
    const auto& table = ResolutionTable();
    if (table.empty() || listSize <= 0)
        return 0;
    const bool anyFps = fps == -1.0f || std::isnan(fps);
    int32_t count = 0;
    for (const auto& r : table)
    {
        if (count >= listSize)
            break;
        if (width != -1 && width != r.width)
            continue;
        if (height != -1 && height != r.height)
            continue;
        if (binning != -1 && binning != r.binning)
            continue;
        if (!anyFps && !(fps >= r.minFps && fps <= r.maxFps))
            continue;
        // A null list only counts matches, still capped at listSize. With a given rate, the copy
        // carries that rate instead of the midpoint.
        if (list)
        {
            list[count] = r;
            if (!anyFps)
                list[count].fps = fps;
        }
        ++count;
    }
    return count;
}

}  // namespace zor
