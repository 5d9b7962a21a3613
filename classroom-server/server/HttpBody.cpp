/*
 * Decodes request bodies under a byte limit. ChunkedDecoder is a state machine fed whatever bytes
 * have arrived so far. It moves from the size line to the data, then to the CRLF after the data,
 * and finally to the trailer, keeping its place across calls in m_state and m_left. feed removes
 * the bytes it consumed from the caller's buffer. inflate unpacks a whole compressed body in one
 * call through a fixed 16 KiB buffer, checking the limit after each round.
 */
#include "HttpBody.h"

#include <zlib.h>

#include <cctype>

namespace httpbody
{

namespace
{

// A size or trailer line that reaches this length with no CRLF yet is treated as malformed rather
// than waited for.
constexpr int kMaxLineBytes = 1024;
constexpr int kMaxTrailerLines = 64;

// Reads one CRLF-terminated line at *pos; false while the line is incomplete.
bool takeLine(const QByteArray &in, int *pos, QByteArray *line)
{
    const int end = in.indexOf("\r\n", *pos);
    if (end < 0)
        return false;
    *line = in.mid(*pos, end - *pos);
    *pos = end + 2;
    return true;
}

bool parseHex(const QByteArray &text, qint64 *value)
{
    // Fifteen hex digits are at most 2^60-1, so the value fits qint64, and adding it to the body
    // size in readSize cannot overflow.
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
    int pos = 0;
    Result result = Result::Done;
    // Steps repeat until one needs more input or fails, or the Done state is reached.
    while (result == Result::Done && m_state != State::Done)
        result = step(in, &pos, body);
    in.remove(0, pos);
    return m_state == State::Done && result == Result::Done ? Result::Done : result;
}

Result ChunkedDecoder::step(const QByteArray &in, int *pos, QByteArray &body)
{
    switch (m_state) {
    case State::Size:
        return readSize(in, pos, body.size());
    case State::Data: {
        // Takes only what has arrived, and no more than the chunk still lacks; readSize has
        // already checked the chunk against the limit.
        const int n = int(qMin<qint64>(m_left, in.size() - *pos));
        body.append(in.constData() + *pos, n);
        *pos += n;
        m_left -= n;
        if (m_left > 0)
            return Result::NeedMore;
        m_state = State::DataEnd;
        return Result::Done;
    }
    case State::DataEnd:
        if (in.size() - *pos < 2)
            return Result::NeedMore;
        // Data must be followed by exactly CRLF; anything else means the declared size did not fit
        // the data.
        if (in.at(*pos) != '\r' || in.at(*pos + 1) != '\n')
            return Result::Malformed;
        *pos += 2;
        m_state = State::Size;
        return Result::Done;
    case State::Trailer:
        return readTrailer(in, pos);
    case State::Done:
        break;
    }
    return Result::Done;
}

Result ChunkedDecoder::readSize(const QByteArray &in, int *pos, qint64 bodySize)
{
    QByteArray line;
    if (!takeLine(in, pos, &line))
        return in.size() - *pos > kMaxLineBytes ? Result::Malformed : Result::NeedMore;
    const int extension = line.indexOf(';');
    qint64 size = 0;
    // Chunk extensions after ';' are ignored: "1a;name=x" gives 26.
    if (!parseHex(line.left(extension < 0 ? line.size() : extension).trimmed(), &size))
        return Result::Malformed;
    // Refused on the announced size, before any of the chunk is held.
    if (bodySize + size > m_limit)
        return Result::TooLarge;
    m_left = size;
    // A zero-size chunk ends the data, and trailer lines follow.
    m_state = size == 0 ? State::Trailer : State::Data;
    return Result::Done;
}

Result ChunkedDecoder::readTrailer(const QByteArray &in, int *pos)
{
    QByteArray line;
    while (takeLine(in, pos, &line)) {
        // The empty line after the trailers ends the body; trailer fields are counted but never
        // kept.
        if (line.isEmpty()) {
            m_state = State::Done;
            return Result::Done;
        }
        if (++m_trailerLines > kMaxTrailerLines)
            return Result::Malformed;
    }
    return in.size() - *pos > kMaxLineBytes ? Result::Malformed : Result::NeedMore;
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
        // The limit is checked before appending, so out never holds more than limit bytes.
        tooLarge = out->size() + produced > limit;
        if (!tooLarge)
            out->append(buffer, produced);
    }
    inflateEnd(&stream);
    if (tooLarge)
        return Result::TooLarge;
    // Done requires the end of the stream with every input byte consumed; bytes after the stream,
    // a truncated stream, and any zlib error all give Malformed.
    return rc == Z_STREAM_END && stream.avail_in == 0 ? Result::Done : Result::Malformed;
}

} // namespace httpbody
