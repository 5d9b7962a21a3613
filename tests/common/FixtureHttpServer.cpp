#include "FixtureHttpServer.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <thread>

// State shared by the test thread and the server's worker threads; mutex guards stopping, reply,
// handler and requests, while loopEnded is atomic because the listening thread writes it without
// the lock.
struct FixtureHttpServer::Private {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> loopEnded{false};
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    FixtureReply reply = FixtureReply::Json("{}");
    Handler handler;
    QList<RecordedRequest> requests;

    void serve(const httplib::Request &req, httplib::Response &res);
    FixtureReply answerFor(const RecordedRequest &recorded);
    void waitDelay(int delayMs);
};

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

FixtureReply FixtureReply::Json(const QByteArray &text, int status)
{
    FixtureReply reply;
    reply.status = status;
    reply.body = text;
    return reply;
}

FixtureReply FixtureReply::Garbage()
{
    FixtureReply reply;
    reply.contentType = "application/octet-stream";
    // Built with explicit lengths so the embedded zero bytes stay in the array; a plain C string
    // would end at the first zero.
    reply.body = QByteArray("\x89garbage\xff\xfe{\"", 13) + QByteArray(3, '\0') + QByteArray("]]}", 3);
    return reply;
}

FixtureHttpServer::FixtureHttpServer() : d(new Private)
{
    auto route = [this](const httplib::Request &req, httplib::Response &res) { d->serve(req, res); };
    // A regex matching every path, so one route serves all requests of each method listed below.
    const char *any = R"(/.*)";
    d->server.Get(any, route);
    d->server.Post(any, route);
    d->server.Put(any, route);
    d->server.Patch(any, route);
    d->server.Delete(any, route);
    d->server.Options(any, route);
    // A port not above 0 counts as failure: no thread is started and isListening reports false.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port > 0)
        d->thread = std::thread([this] {
            d->server.listen_after_bind();
            // Set when listen returns, also when it returns at once, so the destructor's wait loop
            // cannot spin forever.
            d->loopEnded = true;
        });
}

FixtureHttpServer::~FixtureHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // stopping is set under the lock before notifying, so a waitDelay that checks its
        // predicate afterwards sees it and does not sleep.
        d->stopping = true;
    }
    d->stopped.notify_all();
    // Without a thread, binding failed and there is no loop to stop.
    if (!d->thread.joinable())
        return;
    // stop() only takes effect once the accept loop runs.
    while (!d->server.is_running() && !d->loopEnded)
        std::this_thread::yield();
    d->server.stop();
    d->thread.join();
}

bool FixtureHttpServer::isListening() const
{
    return d->port > 0;
}

quint16 FixtureHttpServer::port() const
{
    return quint16(d->port);
}

QString FixtureHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(d->port).arg(path);
}

void FixtureHttpServer::setReply(const FixtureReply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->reply = reply;
    // Clearing the handler lets the fixed reply take effect even after setHandler was used.
    d->handler = nullptr;
}

void FixtureHttpServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->handler = std::move(handler);
}

QList<RecordedRequest> FixtureHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

int FixtureHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests.size();
}

RecordedRequest FixtureHttpServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A default RecordedRequest, with every field empty, when nothing was recorded.
    return d->requests.isEmpty() ? RecordedRequest() : d->requests.last();
}

void FixtureHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

bool FixtureHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // requestCount takes the lock on each check, and qWaitFor processes Qt events between checks.
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

void FixtureHttpServer::Private::serve(const httplib::Request &req, httplib::Response &res)
{
    RecordedRequest recorded;
    recorded.method = QByteArray::fromStdString(req.method);
    recorded.path = QByteArray::fromStdString(req.path);
    // The query is cut out of the full target; for example, target /api?x=1 gives query x=1.
    const std::string::size_type question = req.target.find('?');
    if (question != std::string::npos)
        recorded.query = QByteArray::fromStdString(req.target.substr(question + 1));
    for (const auto &h : req.headers)
        recorded.headers.append(qMakePair(QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)));
    recorded.body = QByteArray::fromStdString(req.body);

    // The request is recorded before any delay, so a test sees it while its reply is still
    // waiting.
    const FixtureReply answer = answerFor(recorded);
    waitDelay(answer.delayMs);
    res.status = answer.status;
    for (const auto &h : answer.headers)
        res.set_header(h.first.toStdString(), h.second.toStdString());
    // set_content also sets the Content-Type header from contentType.
    res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
}

FixtureReply FixtureHttpServer::Private::answerFor(const RecordedRequest &recorded)
{
    Handler current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.append(recorded);
        // The fixed reply is copied while the lock is held, so a concurrent setReply cannot change
        // it halfway.
        if (!handler)
            return reply;
        current = handler;
    }
    // Outside the lock, so a handler may look at the server's recordings.
    return current(recorded);
}

void FixtureHttpServer::Private::waitDelay(int delayMs)
{
    if (delayMs <= 0)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    // Returns early once stopping is true; the predicate also covers spurious wakeups and a stop
    // that came before the wait.
    stopped.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping; });
}
