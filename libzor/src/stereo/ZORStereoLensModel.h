#pragma once
// What both lens models share once their own steps are given. The model supplies
// its stereo rectification (Model::StereoRectify), its lens projection (Lens), its
// point undistortion (Model::UndistortPoints), where its distortion coefficients
// sit in the calibration block (Model::DistortionFromBlock, Model::DistortionToBlock)
// and, for calibration, its camera and stereo calibration and point projection
// (Model::CalibrateCamera, Model::CalibrateStereo, Model::ProjectPoints) over points
// of type Real. The field-of-view search, the validity check, map building and
// generation, the fields of view, the calibration block, the calibration sequence
// and the calibration file follow here.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>

#include "ReplaceFile.h"

#include "CompressedFile.h"
#include "ZORStereo.h"
#include "ZORStereoMaps.h"

namespace zor {

// OpenCV 4 reports a file it cannot open on stderr; the models answer false
// quietly. The file asked for is the one OpenCV's reader opens for the name.
inline bool CanReadFile(const std::string& fileName)
{
    return std::ifstream(StorageFileOf(fileName).name).is_open();
}

// True when some point lies farther than maxError from its projection; exactly
// maxError is not an outlier. Differences in the points' own precision.
template <class Point>
bool ExceedsReprojectionError(const std::vector<Point>& points, const std::vector<Point>& projected, double maxError)
{
    const size_t count = std::min(points.size(), projected.size());
    for (size_t n = 0; n < count; ++n)
    {
        const auto dx = projected[n].x - points[n].x;
        const auto dy = projected[n].y - points[n].y;
        const double ddx = dx, ddy = dy;
        if (std::sqrt(ddx * ddx + ddy * ddy) > maxError)
            return true;
    }
    return false;
}

}  // namespace zor

// The steps each lens model defines, declared in its class body by this one
// line so that the declarations stay in one place.
#define ZOR_LENS_MODEL_STEPS                                                                                      \
    /* Its distortion coefficients from and into one camera of a calibration block. */                           \
    static cv::Mat DistortionFromBlock(const ZORCameraIntrinsics& camera);                                        \
    static void DistortionToBlock(const cv::Mat& D, ZORCameraIntrinsics& camera);                                 \
    /* Its stereo rectification for the calibration image size. */                                                \
    static void StereoRectify(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,         \
                              const cv::Size& imageSize, const cv::Mat& R, const cv::Mat& T, double fovScale,     \
                              cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2, cv::Mat& Q);                     \
    /* Distorted pixels to normalized points rotated by R. */                                                     \
    static void UndistortPoints(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,            \
                                const cv::Mat& M, const cv::Mat& D, const cv::Mat& R);                            \
    /* Its camera calibration, point projection and stereo calibration. */                                        \
    static double CalibrateCamera(const ObjectPoses& objectPoints, const Poses& imagePoints,                      \
                                  const cv::Size& imageSize, cv::Mat& K, cv::Mat& D, std::vector<cv::Vec3d>& rvecs, \
                                  std::vector<cv::Vec3d>& tvecs);                                                 \
    static void ProjectPoints(const std::vector<ObjectPoint>& objectPoints, const cv::Vec3d& rvec,                \
                              const cv::Vec3d& tvec, const cv::Mat& K, const cv::Mat& D,                          \
                              std::vector<ImagePoint>& imagePoints);                                              \
    static double CalibrateStereo(const ObjectPoses& objectPoints, const Poses& left, const Poses& right,         \
                                  cv::Mat& M1, cv::Mat& D1, cv::Mat& M2, cv::Mat& D2, const cv::Size& imageSize,  \
                                  cv::Mat& R, cv::Mat& T)

template <class Model, class Lens, class Real>
class ZORStereoLensModel : public ZORStereo
{
public:
    using ImagePoint = cv::Point_<Real>;
    using ObjectPoint = cv::Point3_<Real>;
    using Poses = std::vector<std::vector<ImagePoint>>;
    using ObjectPoses = std::vector<std::vector<ObjectPoint>>;

    ~ZORStereoLensModel() override
    {
        leftImagePoints.clear();
        rightImagePoints.clear();
    }

    bool GenerateUndistortMaps(const cv::Size& frameSize, const int& binning) override
    {
        return RunMapGeneration(frameSize, binning, Rectification(M1, D1, M2, D2, R, T),
                                [&] { return BuildUndistortMaps(frameSize, binning); });
    }

    bool GetFOV(const cv::Size& frameSize, const int& binning, ZORFOVInfo& info) override
    {
        return RunFOV(frameSize, binning, info, Rectification(M1, D1, M2, D2, R, T), &Model::UndistortPoints);
    }

    double FindOptimalFovScale(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                               const cv::Mat& r, const cv::Mat& t, const cv::Size& frameSize,
                               const int& binning) override
    {
        return SearchFovScale(Rectification(m1, d1, m2, d2, r, t),
                              [&](const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2) {
                                  return IsRectificationValid(m1, d1, m2, d2, r1, p1, r2, p2, frameSize, binning);
                              });
    }

    bool IsRectificationValid(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                              const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2,
                              const cv::Size& frameSize, const int& binning) override
    {
        return zor::IsBorderInside(Lens(m1, d1), Lens(m2, d2), zor::RectifiedToCamera(p1, r1),
                                   zor::RectifiedToCamera(p2, r2), GetFrameWindow(frameSize, binning));
    }

    // The last step of map generation; relies on a successful rectification. Maps with an
    // entry that is not finite are refused and the previous maps stay.
    bool BuildUndistortMaps(const cv::Size& frameSize, const int& binning)
    {
        const Lens left(M1, D1), right(M2, D2);
        cv::Mat lx, ly, rx, ry;
        zor::BuildMaps(left, right, zor::RectifiedToCamera(P1, R1), zor::RectifiedToCamera(P2, R2),
                       GetFrameWindow(frameSize, binning), frameSize, lx, ly, rx, ry);
        if (!zor::AllFinite({lx, ly, rx, ry}))
        {
            Log(FormatLogMessage("Undistort maps are not finite!\n"), kFailure);
            return false;
        }
        leftMapX = lx;
        leftMapY = ly;
        rightMapX = rx;
        rightMapY = ry;
        return true;
    }

    // Fills the model from a valid block; false and unchanged otherwise.
    bool ParseCalibrationBlock(const uint8_t* block)
    {
        ZORCalibrationBlock parsed;
        if (!ReadBlockGeometry(block, parsed))
            return false;
        // Copies: the block's fields are packed.
        const ZORCameraIntrinsics left = parsed.left, right = parsed.right;
        D1 = Model::DistortionFromBlock(left);
        D2 = Model::DistortionFromBlock(right);
        return true;
    }

    bool GetCalibrationBlock(uint8_t* block) override
    {
        try
        {
            ZORCameraIntrinsics left{}, right{};
            Model::DistortionToBlock(D1, left);
            Model::DistortionToBlock(D2, right);
            return WriteBlock(block, left, right);
        }
        catch (...)
        {
            return false;
        }
    }

    // --- Calibration (for a calibration tool) ---

    void SetImagePoints(const PoseList& left, const PoseList& right) override
    {
        leftImagePoints = Convert(left);
        rightImagePoints = Convert(right);
    }

    bool Calibrate() override
    {
        Log(FormatLogMessage("Total calibration poses = %d\n", static_cast<int>(leftImagePoints.size())), kProgress);
        return RemoveOutliers() && StereoCalibrate() && Rectify();
    }

    // Calibrates each camera alone and drops every pose with a point farther than
    // maxReprojectionError from its reprojection, until a pass drops none.
    bool RemoveOutliers()
    {
        try
        {
            Log(FormatLogMessage("Removing outliers whose reprojection error > %g\n", maxReprojectionError),
                kProgress);
            ObjectPoses objectPoints(leftImagePoints.size(), Pattern());
            const cv::Size imageSize(imageWidth, imageHeight);
            for (int pass = 0;; ++pass)
            {
                double worst = std::numeric_limits<double>::min();
                std::vector<size_t> outliers;
                for (const Poses* poses : {&leftImagePoints, &rightImagePoints})
                {
                    cv::Mat K, D;
                    std::vector<cv::Vec3d> rvecs, tvecs;
                    worst = std::max(worst, Model::CalibrateCamera(objectPoints, *poses, imageSize, K, D, rvecs, tvecs));
                    for (size_t n = 0; n < poses->size() && n < rvecs.size() && n < tvecs.size(); ++n)
                    {
                        std::vector<ImagePoint> projected;
                        Model::ProjectPoints(objectPoints[n], rvecs[n], tvecs[n], K, D, projected);
                        if (zor::ExceedsReprojectionError((*poses)[n], projected, maxReprojectionError))
                            outliers.push_back(n);
                    }
                }
                if (pass == 0)
                    Log(FormatLogMessage("Initial reprojection error = %g\n", worst), kProgress);
                if (outliers.empty())
                {
                    Log(FormatLogMessage("Total poses after outlier removal = %d\n",
                                         static_cast<int>(leftImagePoints.size())),
                        kProgress);
                    Log(FormatLogMessage("Final reprojection error = %g\n", worst), kProgress);
                    return true;
                }
                // Both calibrations accepted the lists, so the three have one length.
                CV_Assert(objectPoints.size() == leftImagePoints.size() &&
                          rightImagePoints.size() == leftImagePoints.size());
                KeepPoses(objectPoints, outliers);
                KeepPoses(leftImagePoints, outliers);
                KeepPoses(rightImagePoints, outliers);
                if (leftImagePoints.empty())
                {
                    Log(FormatLogMessage("Total poses after outlier removal = %d\n", 0), kFailure);
                    return false;
                }
            }
        }
        catch (...)
        {
            Log(FormatLogMessage("Removing outliers failed!\n"), kFailure);
            return false;
        }
    }

    // Fills M1, D1, M2, D2, R, T from the remaining poses.
    bool StereoCalibrate()
    {
        Log(FormatLogMessage("Stereo Calibrate...\n"), kProgress);
        try
        {
            const ObjectPoses objectPoints(leftImagePoints.size(), Pattern());
            const double rms = Model::CalibrateStereo(objectPoints, leftImagePoints, rightImagePoints, M1, D1, M2, D2,
                                                      cv::Size(imageWidth, imageHeight), R, T);
            Log(FormatLogMessage("StereoCalibrate RMS error = %g\n", rms), kProgress);
            // A point that is not a number gives no error at all; such a result must never be sealed.
            if (!std::isfinite(rms) || !zor::AllFinite({M1, D1, M2, D2, R, T}))
            {
                Log(FormatLogMessage("stereoCalibrate result is not finite!\n"), kFailure);
                return false;
            }
            return true;
        }
        catch (...)
        {
            Log(FormatLogMessage("stereoCalibrate failed!\n"), kFailure);
            return false;
        }
    }

    // Fills R1, R2, P1, P2, Q for the full calibration image.
    bool Rectify() { return RunRectify(Rectification(M1, D1, M2, D2, R, T)); }

    // --- Calibration file ---

    bool Save(const std::string& fileName) override
    {
        try
        {
            // Composed in memory and written whole through a temporary file beside it, so a
            // failed write leaves no cut-off file and keeps a file that was there. The name
            // still chooses the format, the compression and the file, as OpenCV's own
            // writer makes them, so that a Load of the same name reads what was saved.
            const zor::StorageFile file = zor::StorageFileOf(fileName);
            cv::FileStorage fs(file.name, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
            if (!fs.isOpened())
                return false;
            fs << "LensModel" << GetLensModel();
            for (const auto& entry : FileMatrices())
                fs << entry.first << *entry.second;
            std::string content = fs.releaseAndGetString();
            if (file.compressed)
            {
                std::string compressed;
                if (!zor::GzipCompress(content, file.level, compressed))
                    return false;
                content.swap(compressed);
            }
            return Velcore::ReplaceFile(file.name, content);
        }
        catch (...)
        {
            return false;
        }
    }

    // Reads the eleven matrices (a missing key gives an empty matrix); "LensModel" is
    // the factory's, and the image size keeps its value. A file that is refused leaves
    // the model as it was.
    bool Read(const std::string& fileName)
    {
        try
        {
            if (!zor::CanReadFile(fileName))
                return false;
            cv::FileStorage fs(fileName, cv::FileStorage::READ);
            if (!fs.isOpened())
                return false;
            const auto members = FileMatrices();
            FileContent read;
            for (size_t n = 0; n < members.size(); ++n)
                fs[members[n].first] >> read[n];
            fs.release();
            if (const char* fault = FileFault(read))
            {
                Log(FormatLogMessage("Calibration file refused: %s!\n", fault), kFailure);
                return false;
            }
            for (size_t n = 0; n < members.size(); ++n)
                *members[n].second = read[n];
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

protected:
    // The model's rectification of the given matrices for the calibration image size;
    // the matrices must outlive the step.
    RectifyStep Rectification(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                              const cv::Mat& r, const cv::Mat& t) const
    {
        const cv::Size imageSize(imageWidth, imageHeight);
        return [&m1, &d1, &m2, &d2, &r, &t, imageSize](double fovScale, cv::Mat& r1, cv::Mat& r2, cv::Mat& p1,
                                                       cv::Mat& p2, cv::Mat& q) {
            Model::StereoRectify(m1, d1, m2, d2, imageSize, r, t, fovScale, r1, r2, p1, p2, q);
        };
    }

    Poses leftImagePoints;
    Poses rightImagePoints;

private:
    // The pattern in the points' precision: single-precision products, as the pattern defines them.
    std::vector<ObjectPoint> Pattern() const
    {
        std::vector<ObjectPoint> points;
        for (const cv::Point3f& p : GetObjectPoints())
            points.emplace_back(p.x, p.y, p.z);
        return points;
    }

    static Poses Convert(const PoseList& poses)
    {
        Poses out;
        out.reserve(poses.size());
        for (const auto& pose : poses)
        {
            std::vector<ImagePoint> points;
            points.reserve(pose.size());
            for (const cv::Point2d& p : pose)
                points.emplace_back(static_cast<Real>(p.x), static_cast<Real>(p.y));
            out.push_back(std::move(points));
        }
        return out;
    }

    // Keeps, in order, the poses whose numbers are not listed (a number listed twice counts once).
    template <class T>
    static void KeepPoses(std::vector<T>& poses, const std::vector<size_t>& outliers)
    {
        std::vector<T> kept;
        for (size_t n = 0; n < poses.size(); ++n)
            if (std::find(outliers.begin(), outliers.end(), n) == outliers.end())
                kept.push_back(std::move(poses[n]));
        poses.swap(kept);
    }

    // The file's keys and the members they hold, in the file's order.
    std::array<std::pair<const char*, cv::Mat*>, 11> FileMatrices()
    {
        return {{{"M1", &M1}, {"D1", &D1}, {"M2", &M2}, {"D2", &D2}, {"R", &R},   {"T", &T},
                 {"R1", &R1}, {"P1", &P1}, {"R2", &R2}, {"P2", &P2}, {"Q", &Q}}};
    }
    using FileContent = std::array<cv::Mat, 11>;  // in the order of FileMatrices

    // Why the matrices read from a file cannot describe a camera pair, by the rules of the
    // calibration block; null when they can. Missing matrices are the rectification's concern.
    const char* FileFault(const FileContent& read) const
    {
        const cv::Mat &m1 = read[0], &m2 = read[2], &r = read[4], &t = read[5];
        for (const cv::Mat& m : read)
            if (!zor::AllFinite({m}))
                return "a value is not a finite number";
        for (const cv::Mat* m : {&m1, &m2})
        {
            double fx, fy, cx, cy;
            if (m->rows != 3 || m->cols != 3 || m->channels() != 1)
                continue;
            zor::ReadCameraMatrix(*m, fx, fy, cx, cy);
            if (const char* fault = ZORCalibrationBlock::FocalLengthFault(
                    fx, fy, ZORCalibrationBlock::kSmallestImageWidth, ZORCalibrationBlock::kSmallestImageHeight))
                return fault;
        }
        if (r.total() * r.channels() == 9 || r.total() * r.channels() == 3)
        {
            // A rotation vector, as the rectification also takes it, counts as its matrix.
            cv::Mat rotation;
            r.convertTo(rotation, CV_64F);
            rotation = rotation.reshape(1, rotation.total() * rotation.channels() == 3 ? 3 : 1).clone();
            if (rotation.rows == 3)
            {
                cv::Mat matrix;
                cv::Rodrigues(rotation, matrix);
                rotation = matrix;
            }
            if (const char* fault = ZORCalibrationBlock::RotationFault(rotation.ptr<double>()))
                return fault;
        }
        if (t.total() * t.channels() == 3 && cv::norm(t, cv::NORM_INF) == 0)
            return "the baseline is zero";
        return nullptr;
    }
};
