#include "PointCloudExport.h"

#include <QColor>

#include "AppInterface.h"
#include "WritePLY.h"

void PointCloudExport::Refresh(const cv::Mat& left, const cv::Mat& points)
{
    std::lock_guard<std::mutex> lock(exportMutex);
    left.copyTo(exportColors);
    points.copyTo(exportPoints);
}

QString PointCloudExport::FileName(const QString& folder, const QDateTime& localTime)
{
    return folder + QStringLiteral("/OmbrixMesh-") + localTime.toString(QStringLiteral("dd-MM-yyyy-hh-mm-ss-zzz")) +
           QStringLiteral(".ply");
}

void PointCloudExport::Export(const QString& folder, StatusBarText* status)
{
    const std::string red = QColor(Qt::red).name().toStdString();
    std::unique_lock<std::mutex> lock(exportMutex);
    if (exportPoints.data == nullptr || exportPoints.total() == 0 || exportColors.data == nullptr ||
        exportColors.total() == 0)
    {
        status->SetText("ZOR Camera not calibrated!", red);
        return;
    }
    status->SetText("Exporting Mesh...");
    const QString fileName = FileName(folder, QDateTime::currentDateTime());
    const bool written = WritePLY(fileName.toUtf8().toStdString(), exportColors, exportPoints);
    lock.unlock();
    // A file that could not be opened (a read-only or missing folder) or not
    // written whole (a full disk) is a failure and is said to be one, never
    // reported as done; the writer leaves no cut-off file behind.
    if (written)
        status->SetText("Exporting Done");
    else
        // The status text is rich text: the name is escaped.
        status->SetText(("Exporting Mesh failed: cannot write " + fileName.toHtmlEscaped()).toUtf8().toStdString(), red);
}
