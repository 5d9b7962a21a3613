// Request bodies decoded with a bound on their size, so no sender decides how much memory a
// request takes: chunked transfer coding and gzip/deflate content coding.
#pragma once

#include <QByteArray>

namespace httpbody
{

enum class Result { NeedMore, Done, TooLarge, Malformed };

class ChunkedDecoder
{
public:
    explicit ChunkedDecoder(int limit) : m_limit(limit) {}

    // Takes what it can from in and appends the data to body.
    Result feed(QByteArray &in, QByteArray &body);

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    // Each step reads from in at *pos onwards; in is trimmed once per feed, so many small
    // chunks cost no more than one large one.
    Result step(const QByteArray &in, int *pos, QByteArray &body);
    Result readSize(const QByteArray &in, int *pos, qint64 bodySize);
    Result readTrailer(const QByteArray &in, int *pos);

    State m_state = State::Size;
    qint64 m_left = 0;
    int m_trailerLines = 0;
    int m_limit;
};

// Unpacks a gzip or zlib stream; TooLarge as soon as the output would pass limit.
Result inflate(const QByteArray &in, int limit, QByteArray *out);

} // namespace httpbody
