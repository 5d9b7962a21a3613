#include "HttpBody.h"

#include <zlib.h>

#include <cctype>

namespace httpbody
{

namespace
{

constexpr int kMaxLineBytes = 1024;
constexpr int kMaxTrailerLines = 64;

// Removes and returns one CRLF-terminated line; false while the line is incomplete.
bool takeLine(QByteArray &in, QByteArray *line)
{
    const int end = in.indexOf("\r\n");
    if (end < 0)
        return false;
    *line = in.left(end);
    in.remove(0, end + 2);
    return true;
}

bool parseHex(const QByteArray &text, qint64 *value)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    *value = text.toLongLong(nullptr, 16);
    return true;
}

} // namespace

Result ChunkedDecoder::feed(QByteArray &in, QByteArray &body)
{
    for (;;) {
        switch (m_state) {
        case State::Size:
            if (const Result r = readSize(in, body.size()); r != Result::Done)
                return r;
            break;
        case State::Data: {
            const int n = int(qMin<qint64>(m_left, in.size()));
            body.append(in.constData(), n);
            in.remove(0, n);
            m_left -= n;
            if (m_left > 0)
                return Result::NeedMore;
            m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            if (in.size() < 2)
                return Result::NeedMore;
            if (!in.startsWith("\r\n"))
                return Result::Malformed;
            in.remove(0, 2);
            m_state = State::Size;
            break;
        case State::Trailer:
            return readTrailer(in);
        }
    }
}

Result ChunkedDecoder::readSize(QByteArray &in, qint64 bodySize)
{
    QByteArray line;
    if (!takeLine(in, &line))
        return in.size() > kMaxLineBytes ? Result::Malformed : Result::NeedMore;
    const int extension = line.indexOf(';');
    qint64 size = 0;
    if (!parseHex(line.left(extension < 0 ? line.size() : extension).trimmed(), &size))
        return Result::Malformed;
    // Refused on the announced size, before any of the chunk is held.
    if (bodySize + size > m_limit)
        return Result::TooLarge;
    m_left = size;
    m_state = size == 0 ? State::Trailer : State::Data;
    return Result::Done;
}

Result ChunkedDecoder::readTrailer(QByteArray &in)
{
    QByteArray line;
    while (takeLine(in, &line)) {
        if (line.isEmpty())
            return Result::Done;
        if (++m_trailerLines > kMaxTrailerLines)
            return Result::Malformed;
    }
    return in.size() > kMaxLineBytes ? Result::Malformed : Result::NeedMore;
}

Result inflate(const QByteArray &in, int limit, QByteArray *out)
{
    z_stream stream{};
    // 32 + window bits: zlib recognises both the gzip and the zlib header.
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        return Result::Malformed;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    stream.avail_in = uInt(in.size());
    out->clear();
    char buffer[16 * 1024];
    int rc = Z_OK;
    bool tooLarge = false;
    while (rc == Z_OK && !tooLarge) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        rc = ::inflate(&stream, Z_NO_FLUSH);
        const int produced = int(sizeof(buffer) - stream.avail_out);
        tooLarge = out->size() + produced > limit;
        if (!tooLarge)
            out->append(buffer, produced);
    }
    inflateEnd(&stream);
    if (tooLarge)
        return Result::TooLarge;
    return rc == Z_STREAM_END && stream.avail_in == 0 ? Result::Done : Result::Malformed;
}

} // namespace httpbody
