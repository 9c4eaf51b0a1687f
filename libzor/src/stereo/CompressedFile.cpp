#include "CompressedFile.h"

#include <zlib.h>

namespace zor {

namespace {
// OpenCV's writer opens a ".gz" name with gzopen(name, "wb3").
constexpr int kLevel = 3;
// deflateInit2's window bits: 15 for the largest window, plus 16 for a gzip header.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
}  // namespace

bool IsCompressedFileName(const std::string& fileName)
{
    const std::string suffix = ".gz";
    return fileName.size() > suffix.size() &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool GzipCompress(const std::string& text, std::string& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // After deflateInit2 the bound includes the gzip header and trailer.
    out.resize(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace zor
