// A small HTTP/1.1 file server on loopback whose range handling can be switched off or made
// to misbehave, for the cases a well-behaved server never shows.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class RangeServer : public QObject
{
    Q_OBJECT
public:
    explicit RangeServer(QObject *parent = nullptr);

    // The served file: `zeroPrefix` zero bytes followed by `body` (lets a test serve a file of
    // several GiB without holding it).
    QByteArray body;
    qint64 zeroPrefix = 0;

    QByteArray acceptRanges = "bytes"; // empty: no Accept-Ranges header
    bool honourRanges = true;          // false: a ranged GET gets the whole file with 200
    bool sendLength = true;            // false: no Content-Length, the body ends with the connection
    bool notFound = false;             // every request gets 404
    QByteArray etag = "\"v1\"";        // the file's version; empty: no ETag (and If-Range never matches)
    QByteArray headEtag;               // when set, the HEAD names this version instead (the file changes after it)
    int chunkBytes = 64 * 1024;
    int chunkDelayMs = 0; // > 0: the body trickles out chunk by chunk

    QStringList requests;       // "<method> <Range value or ->" in arrival order
    QList<QByteArray> ifRanges; // the If-Range of every GET, null when it had none
    QStringList rangesOfGets() const;

    qint64 size() const { return zeroPrefix + body.size(); }
    QByteArray bytes(qint64 offset, qint64 length) const;
    QUrl url(const QString &path = QStringLiteral("/files/Setup.exe")) const;

private:
    void onConnection();
    QTcpServer m_server;
};
