/*
 * Exercises the message handler from LogHandler.h by calling LogMessageHandler directly, with the
 * time supplied through SetLogClock from the static s_now, and reading back what it appended to
 * the day file next to the executable. initTestCase deletes older Teacher*.log files and installs
 * the clock before any message is logged. Each test sets s_now, then logs through appendedBy,
 * which notes the file size first and returns only the bytes added after it. The day file is
 * chosen by the first message of the run, so every test reads Teacher_20161205.log. RemoveOldLogs
 * is checked on its own temporary folders.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

#include "LogHandler.h"

// Runs from a folder of its own (see CMakeLists.txt): the handler writes next to the executable.
class LoggingTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lineText_data();
    void lineText();
    void dayFileIsFixedByTheFirstMessage();
    void threadsLeaveOnlyWholeLines();
    void unwritableFileLosesOnlyItsLines();
    void messageFromInsideTheHandlerIsDropped();
    void removeOldLogs_data();
    void removeOldLogs();

private:
    // The time every logged line carries. Each test sets it before logging; Clock only returns it.
    static QDateTime s_now;
    // Static, so its address can be handed to SetLogClock as a plain function.
    static QDateTime Clock() { return s_now; }
    QString dayFile() const;
    QByteArray appendedBy(const std::function<void()> &log);
};

QDateTime LoggingTest::s_now;

namespace
{

// Calls the handler directly, with a fixed context, so the bytes checked come only from the
// handler's own formatting.
void Log(QtMsgType type, const QString &text)
{
    LogMessageHandler(type, QMessageLogContext("tst_logging.cpp", 1, "Log", "default"), text);
}

// Read while the handler writes a line. Qt turns its own nested messages away from the handler
// (to stderr), so only a direct call reaches the handler from inside itself.
QDateTime ClockThatLogs()
{
    // Logging while the handler asks for the time makes a second message arrive in the middle of
    // writing the first. The 08:00 it returns shows up in the line that gets written.
    Log(QtWarningMsg, "from inside");
    return QDateTime(QDate(2016, 12, 5), QTime(8, 0, 0));
}

} // namespace

void LoggingTest::initTestCase()
{
    // Leftovers from an earlier run would change the entry lists compared below, and could change
    // which file the first message picks.
    const QDir appDir(QCoreApplication::applicationDirPath());
    for (const QString &name : appDir.entryList({"Teacher*.log"}, QDir::Files))
        QVERIFY(QFile::remove(appDir.filePath(name)));
    // Set before the first message, so the day file is fixed on 2016-12-05.
    s_now = QDateTime(QDate(2016, 12, 5), QTime(23, 59, 30));
    SetLogClock(&LoggingTest::Clock);
}

void LoggingTest::cleanupTestCase()
{
    // Removes the test clock before the application shuts down.
    SetLogClock(nullptr);
}

QString LoggingTest::dayFile() const
{
    // Every test reads this one file, even the one whose clock has moved on to the next day.
    return QDir(QCoreApplication::applicationDirPath()).filePath("Teacher_20161205.log");
}

QByteArray LoggingTest::appendedBy(const std::function<void()> &log)
{
    QFile file(dayFile());
    // A file that does not exist yet counts as size 0, so a newly created file is returned whole.
    const qint64 before = file.exists() ? file.size() : 0;
    log();
    // If nothing was written and the file is still missing, the result is empty. This is what the
    // "info has no template" row expects.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Skips what earlier tests wrote, so only this call's bytes are compared.
    file.seek(before);
    return file.readAll();
}

void LoggingTest::lineText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    // Expected layout: type word, "yyyy/MM/dd hh:mm:ss", " - ", the text, then one newline added
    // by the handler.
    QTest::newRow("debug") << int(QtDebugMsg) << "abc"
                           << "Debug 2016/12/05 10:05:03 - abc\n";
    QTest::newRow("warning") << int(QtWarningMsg) << "abc"
                             << "Warning 2016/12/05 10:05:03 - abc\n";
    QTest::newRow("critical") << int(QtCriticalMsg) << "abc"
                              << "Critical 2016/12/05 10:05:03 - abc\n";
    QTest::newRow("fatal") << int(QtFatalMsg) << "abc"
                           << "Fatal 2016/12/05 10:05:03 - abc\n";
    // An info message adds nothing to the file, so the expected text is empty.
    QTest::newRow("info has no template") << int(QtInfoMsg) << "abc"
                                          << "";
    // The message's own trailing newline is kept, and the handler adds another, so the line ends
    // in two.
    QTest::newRow("text kept as composed") << int(QtDebugMsg) << QString::fromUtf8("进入房间成功\n")
                                           << QString::fromUtf8("Debug 2016/12/05 10:05:03 - 进入房间成功\n\n");
    // The text must not go through QString::arg substitution: "%1" and "%2" come out unchanged.
    QTest::newRow("percent signs stay") << int(QtDebugMsg) << "100% %1 %2"
                                        << "Debug 2016/12/05 10:05:03 - 100% %1 %2\n";
}

void LoggingTest::lineText()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, line);

    // 10:05:03 on 2016-12-05 is printed as "2016/12/05 10:05:03" in every row.
    s_now = QDateTime(QDate(2016, 12, 5), QTime(10, 5, 3));
    const QByteArray written = appendedBy([&] { Log(QtMsgType(type), message); });
    QCOMPARE(QString::fromUtf8(written), line);
}

void LoggingTest::dayFileIsFixedByTheFirstMessage()
{
    // Started just before midnight and still logging after it: one file, the start-up day's.
    s_now = QDateTime(QDate(2016, 12, 5), QTime(23, 59, 0));
    Log(QtDebugMsg, "before midnight");
    // The clock has passed midnight. The line carries the new date, yet it lands in the 20161205
    // file (appendedBy reads dayFile()), and no Teacher_20161206.log appears.
    s_now = QDateTime(QDate(2016, 12, 6), QTime(0, 1, 0));
    const QByteArray written = appendedBy([] { Log(QtDebugMsg, "after midnight"); });

    QCOMPARE(written, QByteArray("Debug 2016/12/06 00:01:00 - after midnight\n"));
    const QStringList files = QDir(QCoreApplication::applicationDirPath()).entryList({"Teacher*.log"}, QDir::Files);
    QCOMPARE(files, QStringList{"Teacher_20161205.log"});
}

void LoggingTest::threadsLeaveOnlyWholeLines()
{
    s_now = QDateTime(QDate(2016, 12, 5), QTime(12, 0, 0));
    // 8 threads × 300 messages = 2400 lines expected.
    const int threads = 8;
    const int perThread = 300;
    // Long lines make a torn write visible; the Chinese part checks the encoding too.
    const QString filler = QString::fromUtf8("成员列表").repeated(20) + QString(200, QLatin1Char('x'));

    // The threads are both started and joined inside the callback, so appendedBy measures only
    // after every write is done.
    const QByteArray written = appendedBy([&] {
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value so each thread keeps its own number. filler is captured by
            // reference, which works because every thread is joined before filler goes out of
            // scope.
            workers << QThread::create([t, &filler] {
                for (int i = 0; i < perThread; ++i)
                    Log(QtWarningMsg, QStringLiteral("t%1 n%2 ").arg(t).arg(i) + filler);
            });
            workers.last()->start();
        }
        for (QThread *w : workers) {
            w->wait();
            delete w;
        }
    });

    // SkipEmptyParts drops the empty piece that follows the last newline.
    const QStringList lines = QString::fromUtf8(written).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), threads * perThread);
    // A line passes only if it has the full prefix, one "tN nM" pair and the whole filler with
    // nothing after it. A torn or interleaved write breaks either the match or the count.
    const QRegularExpression whole("^Warning 2016/12/05 12:00:00 - t(\\d+) n(\\d+) " +
                                   QRegularExpression::escape(filler) + "$");
    QSet<QString> seen;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = whole.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(80)));
        seen << m.captured(1) + ":" + m.captured(2);
    }
    // 2400 distinct pairs means no message was lost or written twice.
    QCOMPARE(seen.size(), threads * perThread);
}

void LoggingTest::unwritableFileLosesOnlyItsLines()
{
    s_now = QDateTime(QDate(2016, 12, 5), QTime(9, 0, 0));
    const QDir appDir(QCoreApplication::applicationDirPath());
    // The file exists from earlier tests. Putting a folder at its path makes opening it fail.
    QVERIFY(QFile::remove(dayFile()));
    QVERIFY(appDir.mkdir(QFileInfo(dayFile()).fileName())); // a folder where the file belongs
    Log(QtWarningMsg, "lost");
    QVERIFY(QFileInfo(dayFile()).isDir());
    // Files only: the folder is not listed, so an empty list shows the handler created no other
    // log file.
    QCOMPARE(appDir.entryList({"Teacher*.log"}, QDir::Files), QStringList());

    // Once the path is free again, the next message is written. One failed open does not stop
    // later logging.
    QVERIFY(appDir.rmdir(QFileInfo(dayFile()).fileName()));
    const QByteArray written = appendedBy([] { Log(QtWarningMsg, "kept"); });
    QCOMPARE(written, QByteArray("Warning 2016/12/05 09:00:00 - kept\n"));
}

void LoggingTest::messageFromInsideTheHandlerIsDropped()
{
    // The clock now logs from inside the handler, and it gives 08:00.
    SetLogClock(&ClockThatLogs);
    // The outside message comes from its own thread, so a deadlock ends in qFatal after 10 s
    // instead of hanging the run.
    QThread *writer = QThread::create([] { Log(QtWarningMsg, "from outside"); });
    const QByteArray written = appendedBy([writer] {
        writer->start();
        // Waiting for itself, the handler would hold its lock for good: nothing could log again.
        if (!writer->wait(10000))
            qFatal("the log handler hangs on a message logged from inside it");
    });
    // Deleted only after wait() has returned, so the thread has finished.
    delete writer;
    // Puts the normal clock back for the later tests.
    SetLogClock(&LoggingTest::Clock);
    // Only the outer line appears, stamped with the nested clock's 08:00. The nested "from inside"
    // line is absent.
    QCOMPARE(written, QByteArray("Warning 2016/12/05 08:00:00 - from outside\n"));
}

void LoggingTest::removeOldLogs_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("removed");

    // Files for 1 to 11 December 2016. The oldest by name is Teacher_20161201.log.
    QStringList eleven;
    for (int day = 1; day <= 11; ++day)
        eleven << QStringLiteral("Teacher_201612%1.log").arg(day, 2, 10, QLatin1Char('0'));
    const QStringList ten = eleven.mid(1);

    // 11 matching files, ten kept, so one goes: the first in name order.
    QTest::newRow("eleven days: the oldest goes") << eleven << QStringList{"Teacher_20161201.log"};
    // With ten files nothing is over the limit.
    QTest::newRow("exactly ten: none goes") << ten << QStringList();
    // "." sorts before "_" and digits before letters.
    QTest::newRow("undated names take part in the order") << (QStringList(ten) << "Teacher.log"
                                                                               << "Teacher_old.log")
                                                          << QStringList{"Teacher.log", "Teacher_20161202.log"};
    // Other.log, Teacher_1.txt and setting do not match Teacher*.log, so only the ten dated files
    // count and none is removed.
    QTest::newRow("other files are not counted") << (QStringList(ten) << "Other.log"
                                                                      << "Teacher_1.txt"
                                                                      << "setting")
                                                 << QStringList();
}

void LoggingTest::removeOldLogs()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, removed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A folder that matches the pattern is neither counted nor touched.
    QVERIFY(QDir(dir.path()).mkdir("Teacher_00000000.log"));

    // Runs against the temporary folder instead of the application folder.
    RemoveOldLogs(dir.path());

    QStringList expected = files;
    for (const QString &name : removed)
        expected.removeAll(name);
    // The matching folder is still expected to be there afterwards.
    expected << "Teacher_00000000.log";
    expected.sort();
    // Folders are listed too, so a removed or added folder would make the comparison fail.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    left.sort();
    QCOMPARE(left, expected);
}

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
