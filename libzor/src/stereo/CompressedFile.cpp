#include "CompressedFile.h"

#include <cctype>

#include <zlib.h>

namespace zor {

namespace {
// OpenCV's writer opens a ".gz" name with gzopen(name, "wb3").
constexpr int kDefaultLevel = 3;
// deflateInit2's window bits: 15 for the largest window, plus 16 for a gzip header.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
}  // namespace

StorageFile StorageFileOf(const std::string& fileName)
{
    StorageFile file;
    file.name = fileName;
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.compare(dot + 1, 2, "gz") != 0)
        return file;
    const std::string rest = fileName.substr(dot + 3);
    if (rest.empty())
        file.level = kDefaultLevel;
    else if (rest.size() == 1 && std::isdigit(static_cast<unsigned char>(rest[0])))
        file.level = rest[0] - '0';
    else
        return file;
    file.compressed = true;
    file.name = fileName.substr(0, dot + 3);
    return file;
}

bool GzipCompress(const std::string& text, int level, std::string& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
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
