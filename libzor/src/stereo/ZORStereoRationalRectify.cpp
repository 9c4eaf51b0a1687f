// Stereo rectification of the rational model. It follows OpenCV's fisheye
// stereoRectify and estimateNewCameraMatrixForUndistortRectify, with
// cv::undistortPoints (up to 14 coefficients) in place of the fisheye undistortion.
#include <cfloat>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/affine.hpp>

#include "ZORStereoMaps.h"
#include "ZORStereoRational.h"

namespace {

// OpenCV's assertion error, attributed to this model so a caller can tell where it came from.
void Require(bool condition, const char* text, const char* function, int line)
{
    if (!condition)
        cv::error(cv::Error::StsAssert, text, function, "ZORStereoRational", line);
}

// A 3-element array of any shape as a double vector.
cv::Vec3d ToVec3d(const cv::Mat& m)
{
    // The conversion leaves a continuous matrix, which reshape needs to turn a row, a column or
    // one three-channel element into a single row.
    cv::Mat d;
    m.convertTo(d, CV_64F);
    d = d.reshape(1, 1);
    return {d.at<double>(0, 0), d.at<double>(0, 1), d.at<double>(0, 2)};
}

}  // namespace

zor::RationalLens::RationalLens(const cv::Mat& M, const cv::Mat& D)
{
    ReadCameraMatrix(M, fx, fy, cx, cy);
    ReadCoefficients(D, k, 14, true);
}

void zor::_estimateNewCameraMatrixForUndistortRectify(cv::InputArray K, cv::InputArray D, const cv::Size& imageSize,
                                                      cv::InputArray R, cv::OutputArray P,
                                                      const cv::Size& newImageSize, double fovScale)
{
    const char* const function = "_estimateNewCameraMatrixForUndistortRectify";
    Require(K.size() == cv::Size(3, 3) && (K.depth() == CV_32F || K.depth() == CV_64F),
            "M.size() == Size(3, 3) && (M.depth() == CV_32F || M.depth() == CV_64F)", function, __LINE__);
    Require(D.empty() || ((D.total() == 14) && (D.depth() == CV_32F || D.depth() == CV_64F)),
            "D.empty() || ((D.total() == 14) && (D.depth() == CV_32F || D.depth() == CV_64F))", function, __LINE__);

    const int w = imageSize.width, h = imageSize.height;
    cv::Mat points(1, 4, CV_64FC2);
    cv::Vec2d* p = points.ptr<cv::Vec2d>();
    // The midpoints of the four borders stand for the whole outline. The halves are integer
    // divisions: 752 x 480 gives (376, 0), (752, 240), (376, 480) and (0, 240).
    p[0] = cv::Vec2d(w / 2, 0);
    p[1] = cv::Vec2d(w, h / 2);
    p[2] = cv::Vec2d(w / 2, h);
    p[3] = cv::Vec2d(0, h / 2);
    cv::Mat undistorted;
    // With no new camera matrix given, the results are normalized coordinates after the turn by R,
    // so the extents below are in units of the focal length.
    cv::undistortPoints(points, undistorted, K, D, R);
    points = undistorted;
    // The assignment replaced the buffer p pointed into, so the pointer is fetched again.
    p = points.ptr<cv::Vec2d>();

    const cv::Scalar centre = cv::mean(points);
    cv::Vec2d cn(centre[0], centre[1]);
    const cv::Mat k = K.getMat();
    const double aspect = K.depth() == CV_32F ? static_cast<double>(k.at<float>(0, 0) / k.at<float>(1, 1))
                                              : k.at<double>(0, 0) / k.at<double>(1, 1);

    // Work in square pixels: the centre's x and every point's y are scaled, as OpenCV does.
    cn[0] *= aspect;
    for (int n = 0; n < 4; ++n)
        p[n][1] *= aspect;

    double minx = DBL_MAX, miny = DBL_MAX, maxx = -DBL_MAX, maxy = -DBL_MAX;
    for (int n = 0; n < 4; ++n)
    {
        minx = std::min(minx, p[n][0]);
        maxx = std::max(maxx, p[n][0]);
        miny = std::min(miny, p[n][1]);
        maxy = std::max(maxy, p[n][1]);
    }

    // Each candidate puts one border point on its image edge, half an image from the centre: with
    // w 752 and a leftmost point 0.94 from the centre, f1 is 376 / 0.94 = 400.
    const double f1 = w * 0.5 / (cn[0] - minx);
    const double f2 = w * 0.5 / (maxx - cn[0]);
    const double f3 = h * 0.5 * aspect / (cn[1] - miny);
    const double f4 = h * 0.5 * aspect / (maxy - cn[1]);
    // The largest candidate: OpenCV's balance 0.
    double f = std::max(f1, std::max(f2, std::max(f3, f4)));
    // A scale of 2 halves the focal length and so widens the view; zero or a negative scale leaves
    // it alone.
    if (fovScale > 0)
        f *= 1.0 / fovScale;

    cv::Vec2d newF(f, f / aspect);
    // Solves cn * f + c = image centre for c, then divides the vertical part by aspect to get back
    // to real pixel rows.
    cv::Vec2d newC(0.5 * w - cn[0] * f, (0.5 * h * aspect - cn[1] * f) / aspect);
    // Widened before multiplying so that large sizes cannot overflow int; an empty size keeps the
    // result in pixels of imageSize.
    if (static_cast<long long>(newImageSize.width) * newImageSize.height > 0)
    {
        const double rx = newImageSize.width / static_cast<double>(imageSize.width);
        const double ry = newImageSize.height / static_cast<double>(imageSize.height);
        newF[0] *= rx;
        newC[0] *= rx;
        newF[1] *= ry;
        newC[1] *= ry;
    }
    cv::Mat(cv::Matx33d(newF[0], 0, newC[0], 0, newF[1], newC[1], 0, 0, 1))
        .convertTo(P, P.empty() ? K.type() : P.type());
}

void zor::_stereoRectify(cv::InputArray K1, cv::InputArray D1, cv::InputArray K2, cv::InputArray D2,
                         const cv::Size& imageSize, cv::InputArray R, cv::InputArray T, cv::OutputArray R1,
                         cv::OutputArray R2, cv::OutputArray P1, cv::OutputArray P2, cv::OutputArray Q,
                         const cv::Size& newImageSize, double fovScale)
{
    const char* const function = "_stereoRectify";
    Require((R.size() == cv::Size(3, 3) || R.total() * R.channels() == 3) &&
                (R.depth() == CV_32F || R.depth() == CV_64F),
            "(_R.size() == Size(3, 3) || _R.total() * _R.channels() == 3) && (_R.depth() == CV_32F || _R.depth() == "
            "CV_64F)",
            function, __LINE__);
    Require(T.total() * T.channels() == 3 && (T.depth() == CV_32F || T.depth() == CV_64F),
            "_tvec.total() * _tvec.channels() == 3 && (_tvec.depth() == CV_32F || _tvec.depth() == CV_64F)", function,
            __LINE__);

    cv::Vec3d rvec;
    if (R.size() == cv::Size(3, 3))
    {
        cv::Matx33d rmat;
        R.getMat().convertTo(rmat, CV_64F);
        // A rotation vector can be halved by plain scaling, which a matrix cannot, so both input
        // forms are brought to a vector.
        rvec = cv::Affine3d(rmat).rvec();
    }
    else
    {
        rvec = ToVec3d(R.getMat());
    }
    const cv::Vec3d tvec = ToVec3d(T.getMat());

    // Half the rotation each way turns both cameras to a common orientation.
    rvec *= -0.5;
    cv::Matx33d r_r;
    cv::Rodrigues(rvec, r_r);

    // Then turn about the axis that brings the baseline onto the x axis.
    const cv::Vec3d t = r_r * tvec;
    // The nearer end of the x axis is chosen, so the turn never exceeds 90 degrees and the
    // baseline keeps its sign.
    const cv::Vec3d uu(t[0] > 0 ? 1 : -1, 0, 0);
    cv::Vec3d ww = t.cross(uu);
    const double nw = cv::norm(ww);
    // The cross product gives the axis, which is rescaled to the angle. For t = (-3, 4, 0), ww is
    // (0, 0, 4) and the angle acos(3 / 5), so 53.13 degrees about z bring t to (-5, 0, 0). A
    // baseline already on the axis leaves ww zero and wr the identity, without dividing by zero.
    if (nw > 0.0)
        ww *= std::acos(std::fabs(t[0]) / cv::norm(t)) / nw;
    cv::Matx33d wr;
    cv::Rodrigues(ww, wr);

    // r_r undoes half of R, so ri2 * R equals ri1: both cameras end with parallel axes.
    const cv::Matx33d ri1 = wr * r_r.t();
    cv::Mat(ri1).convertTo(R1, R1.empty() ? CV_64F : R1.type());
    const cv::Matx33d ri2 = wr * r_r;
    cv::Mat(ri2).convertTo(R2, R2.empty() ? CV_64F : R2.type());
    const cv::Vec3d tnew = ri2 * tvec;

    cv::Matx33d newK1, newK2;
    // R1 and R2 must be written by now, as the estimate reads them back in the type they were
    // stored in.
    _estimateNewCameraMatrixForUndistortRectify(K1, D1, imageSize, R1, newK1, newImageSize, fovScale);
    _estimateNewCameraMatrixForUndistortRectify(K2, D2, imageSize, R2, newK2, newImageSize, fovScale);

    // One vertical focal length keeps the epipolar lines straight; both principal points
    // become their average, so a point at infinity has zero disparity.
    const double fc = std::min(newK1(1, 1), newK2(1, 1));
    const double cx = (newK1(0, 2) + newK2(0, 2)) / 2;
    const double cy = (newK1(1, 2) + newK2(1, 2)) / 2;

    cv::Mat(cv::Matx34d(fc, 0, cx, 0, 0, fc, cy, 0, 0, 0, 1, 0)).convertTo(P1, P1.empty() ? CV_64F : P1.type());
    cv::Mat(cv::Matx34d(fc, 0, cx, tnew[0] * fc, 0, fc, cy, 0, 0, 0, 1, 0))
        .convertTo(P2, P2.empty() ? CV_64F : P2.type());
    // Q turns (x, y, disparity, 1) into a homogeneous point: with fc 400, tnew[0] -30 and
    // disparity 12, W is 12 / 30 = 0.4 and the depth 400 / 0.4 = 1000, in the unit of T.
    if (Q.needed())
        cv::Mat(cv::Matx44d(1, 0, 0, -cx, 0, 1, 0, -cy, 0, 0, 0, fc, 0, 0, -1.0 / tnew[0], 0))
            .convertTo(Q, Q.empty() ? CV_64F : Q.depth());
}
