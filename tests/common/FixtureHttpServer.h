// A small HTTP server for tests on a free loopback port. It records every request and answers with a
// fixed reply (status, body, delay) or with what a handler returns. It runs on its own threads; every
// accessor is thread-safe. A request with a Range header to a 200 answer is cut by the HTTP library.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query; // the query as sent, without '?'; empty when none
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray &name) const;
};

struct FixtureReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0; // wait this long before answering (cut short when the server stops)

    static FixtureReply Json(const QByteArray &text, int status = 200);
    // Bytes that are no JSON, with zero bytes and invalid UTF-8 among them.
    static FixtureReply Garbage();
};

class FixtureHttpServer
{
public:
    // Called on a server thread, never on the test's thread.
    using Handler = std::function<FixtureReply(const RecordedRequest &)>;

    FixtureHttpServer();  // listening on 127.0.0.1 at once
    ~FixtureHttpServer(); // stops, cutting delays short, and waits for its threads

    FixtureHttpServer(const FixtureHttpServer &) = delete;
    FixtureHttpServer &operator=(const FixtureHttpServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QString url(const QString &path = QStringLiteral("/")) const;

    // Every later request gets this reply (default: 200 with an empty JSON object).
    void setReply(const FixtureReply &reply);
    // Every later request gets what the handler returns; an empty handler goes back to the reply.
    void setHandler(Handler handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    // Processes Qt events while waiting, so clients on the test's thread make progress.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
