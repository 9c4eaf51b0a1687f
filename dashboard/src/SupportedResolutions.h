// The dashboard's copy of libZOR's resolution table, grouped by binning, and the
// names of the binning codes. The resolution widgets ask it many times per mouse
// movement or key press, so it is built once, before main, without a camera.
#ifndef ZOR_DASHBOARD_SUPPORTED_RESOLUTIONS_H
#define ZOR_DASHBOARD_SUPPORTED_RESOLUTIONS_H

#include <QMap>
#include <QMetaType>
#include <QString>

#include <cstdint>

#include "ZOR.h"

// The six binnings the binning editor offers, by name ("1x1", "1x2", "1x4",
// "2x1", "2x2", "2x4"); the map's order is the editor's order. The 4x horizontal
// binnings are left out on purpose.
extern const QMap<QString, int> BinningNameToCode;
// All nine binning codes with their names ("<horizontal>x<vertical>").
extern const QMap<int, QString> BinningCodeToName;

// Passed by value through the resolution widgets' properties and signals (direct
// connections only).
Q_DECLARE_METATYPE(ZORResolutionInfo)

// The program-wide table. Within a group the records keep libZOR's order (area
// descending). Read-only after start, so it needs no lock.
class SupportedResolutions
{
public:
    static constexpr int kGroupCount = 9;

    // Fills the table from EnumerateZORResolutions; runs before main.
    static void Build();
    // Regroups the first count records of list, replacing the table.
    static void Build(const ZORResolutionInfo* list, int count);
    static void Release();

    // Records in the group of binning; -1 for a binning that is not one of the nine codes.
    static int Count(int binning);

    // The record of binning with the largest area, the first among equals. False
    // for an unlisted binning or an empty group; out is then untouched.
    static bool GetLargest(int binning, ZORResolutionInfo* out);
    // The outputs are zeroed first. False for an unlisted binning; an empty group
    // gives true with minima 16777215 and maxima 0.
    static bool GetRange(int binning, int* minWidth, int* minHeight, int* maxWidth, int* maxHeight);
    // The record of binning nearest to width x height, the first among equally
    // near ones; out is untouched for an unlisted binning or an empty group.
    static void FindNearest(int width, int height, int binning, ZORResolutionInfo* out);
    // With sameWidth only records of exactly that width are candidates and the
    // nearest height wins; else only records of exactly that height, nearest
    // width. False when nothing was a candidate (out untouched).
    static bool FindNearestAlongAxis(int width, int height, int binning, bool sameWidth, ZORResolutionInfo* out);

private:
    static int GroupOf(int binning);

    static int32_t binnings[kGroupCount];
    static ZORResolutionInfo* resolutions[kGroupCount];
    static int32_t counts[kGroupCount];
};

#endif
