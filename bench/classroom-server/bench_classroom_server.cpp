// Load run on loopback: many students sign in and list their lives at once, against a server in
// this process with its own database. Every answer is checked; prints throughput and latencies.
//   bench_classroom_server [--clients N] [--lists M] [--threads T] [--lives L]
// --lives adds L ended lives to the class, to measure lobby-sized lists.
#include "DemoData.h"
#include "Downloads.h"
#include "HttpServer.h"
#include "Passwords.h"
#include "RpcService.h"
#include "Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Returns the integer after the named flag, or fallback when the flag is absent or last; a value
// that is not a number gives 0, which the qBound calls in main then clamp (for example "--clients
// abc" becomes 1 client).
int argValue(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

// One simulated student: each Client runs on its own thread and touches only its own latencies and
// failures, so no locking is needed; main reads them only after every thread is joined.
struct Client {
    quint16 port;
    int expectedLives;
    std::vector<double> latenciesMs;
    int failures = 0;

    // Sends one JSON-RPC request and returns the decoded answer, or an empty object on a transport
    // error or a non-200 status, so the callers' value chains end in empty values and count a
    // failure.
    QJsonObject call(const QString &method, const QJsonObject &params)
    {
        const QJsonObject envelope{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
        const std::string body = QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString();
        // The timer covers connecting, sending and reading, and the latency is kept even for
        // failed calls, so failures still weigh on the percentiles.
        QElapsedTimer timer;
        timer.start();
        // A fresh connection per call, as the student client makes them.
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(30, 0);
        auto result = cli.Post("/app-server/jsonrpc/", body, "application/json");
        latenciesMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!result || result->status != 200)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    }

    // Sign-in comes first because every later call needs the ak it returns.
    void run(const QString &loginId, int lists)
    {
        // Built from the same hash the accounts are stored with at setup, plus the salt sent
        // alongside.
        const QString salted = passwords::hashBase64(passwords::hashBase64(QStringLiteral("bench")) + "1041");
        const QString ak = call("user.login", {{"loginId", loginId}, {"saltedPassword", salted}, {"salt", "1041"}})
                               .value("result")
                               .toObject()
                               .value("ak")
                               .toString();
        // Without an ak no further call can succeed, so the student counts one failure and makes
        // no more requests.
        if (ak.isEmpty()) {
            ++failures;
            return;
        }
        if (call("live.usersig.create", {{"ak", ak}}).value("result").toObject().value("userSig").toString().isEmpty())
            ++failures;
        const QJsonArray classes = call("teaching.class.info.list.for.student", {{"ak", ak}})
                                       .value("result")
                                       .toObject()
                                       .value("list")
                                       .toArray();
        // Each bench account is enrolled in exactly one class at setup.
        if (classes.size() != 1)
            ++failures;
        // A page size of 1000 holds the largest possible list, 3 + 997 lives, in one page.
        for (int i = 0; i < lists; ++i) {
            const QJsonObject result =
                call("live.list.by.teaching.class.id", {{"ak", ak}, {"pageNum", 1}, {"pageSize", 1000}})
                    .value("result")
                    .toObject();
            const QJsonArray lives = result.value("list").toArray();
            if (lives.size() != expectedLives ||
                lives.at(0).toObject().value("liveId").toString() != QLatin1String("7001"))
                ++failures;
        }
    }
};

// Nearest-rank percentile by truncation: with 200 samples, p 50 gives index 100 and p 99 gives
// index 198; p 100 is clamped to the last sample.
double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
    return sorted[index];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int clients = qBound(1, argValue(args, "--clients", 50), 500);
    const int lists = qBound(1, argValue(args, "--lists", 20), 1000);
    const int threads = qBound(1, argValue(args, "--threads", 32), 256);
    // Capped at 997 so that the demo's 3 lives plus the added ones never exceed the page size of
    // 1000.
    const int extraLives = qBound(0, argValue(args, "--lives", 0), 997);

    QTemporaryDir dir;
    Store store;
    StoreStatus setup = store.open(dir.filePath("bench.db"));
    if (setup.ok())
        setup = demo::load(store, QDateTime::currentMSecsSinceEpoch());
    if (!setup.ok()) {
        std::fprintf(stderr, "setup failed: %s\n", qPrintable(setup.error()));
        return 1;
    }
    // One account per client, so no sign-in supersedes another; all in the class of the live on air.
    const QString hash = passwords::hashBase64(QStringLiteral("bench"));
    for (int i = 0; i < clients; ++i) {
        const QString login = QStringLiteral("bench%1").arg(i);
        const auto id = store.addUser({"", login, QStringLiteral("学生%1").arg(i), "s", hash});
        // A failed addUser is turned into a failed enrolment carrying its error, so one check
        // covers both steps.
        const StoreStatus enrolled = id.ok() ? store.enrol("3001", *id) : StoreStatus::failure(id);
        if (!enrolled.ok()) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(enrolled.error()));
            return 1;
        }
    }
    for (int i = 0; i < extraLives; ++i) {
        LiveRow live;
        live.title = QStringLiteral("往期回顾 %1").arg(i);
        live.hostId = "10001";
        live.state = "e";
        // Live i starts i + 3 days back and lasts one hour: i = 0 starts three days ago.
        live.startTime = QDateTime::currentMSecsSinceEpoch() - (i + 3) * 86400000LL;
        live.endTime = live.startTime + 3600000;
        live.classIds = QStringList{"3001"};
        if (const auto added = store.addLive(live); !added.ok()) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(added.error()));
            return 1;
        }
    }
    const Downloads downloads{QString(), QString()};
    RpcService rpc(store, downloads, RpcConfig());
    HttpServer http(rpc, downloads, threads);
    // Port 0 lets the system pick a free port; 0 back means the bind failed.
    const quint16 port = http.bind("127.0.0.1", 0);
    if (port == 0)
        return 1;
    http.start();

    // Every client expects the same list: the 3 lives of the demo data plus the ended ones added
    // above.
    std::vector<Client> workers(size_t(clients), Client{port, 3 + extraLives, {}, 0});
    std::vector<std::thread> running;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < clients; ++i)
        running.emplace_back([&, i] { workers[size_t(i)].run(QStringLiteral("bench%1").arg(i), lists); });
    for (auto &t : running)
        t.join();
    // Wall time covers only the client threads, not the database setup.
    const double seconds = wall.nsecsElapsed() / 1e9;
    http.stop();

    std::vector<double> all;
    int failures = 0;
    for (const Client &c : workers) {
        all.insert(all.end(), c.latenciesMs.begin(), c.latenciesMs.end());
        failures += c.failures;
    }
    std::sort(all.begin(), all.end());
    std::printf("classroom-server load: %d clients x (sign-in, signature, classes, %d lists of %d lives), %d JSON-RPC "
                "threads\n",
                clients, lists, 3 + extraLives, threads);
    // The request count includes failed calls, since every call records a latency.
    std::printf("requests %zu in %.2f s: %.0f requests/s\n", all.size(), seconds, double(all.size()) / seconds);
    std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", percentile(all, 50), percentile(all, 90),
                percentile(all, 99), all.empty() ? 0.0 : all.back());
    std::printf("wrong or failed answers: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
