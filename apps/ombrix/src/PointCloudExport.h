#pragma once
// "Export Mesh": the point cloud of the last shown depth frame, written as an
// ASCII PLY file into the program's folder, each point coloured with the grey
// value of the left image.
//
// The store holds the app's own copies of the last shown frame's left image and
// point map, so they stay valid while the depth stage reuses its frames and
// after the app and the camera stopped. Refresh and Export both run on the GUI
// thread; the mutex orders them and is held for the whole write of a file.
#include <QDateTime>
#include <QString>

#include <mutex>

#include <opencv2/core.hpp>

class StatusBarText;

class PointCloudExport
{
public:
    // Copies the frame's left image and point map (empty when it has none).
    void Refresh(const cv::Mat& left, const cv::Mat& points);
    // Writes the stored cloud into folder, reporting on status.
    void Export(const QString& folder, StatusBarText* status);

    // folder + "/OmbrixMesh-dd-MM-yyyy-hh-mm-ss-zzz.ply" at the local time given.
    static QString FileName(const QString& folder, const QDateTime& localTime);

private:
    std::mutex exportMutex;
    cv::Mat exportColors;  // CV_8UC1
    cv::Mat exportPoints;  // CV_32FC3
};
