// The pure pieces of the server layer: envelope, reply decoding, password hashing, stored credentials.
#include "HashBase64.h"
#include "JsonToVariant.h"
#include "Request.h"
#include "RpcEnvelope.h"
#include "UserInfo.h"
#include "UserSettings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class ServerUnitTest : public QObject
{
    Q_OBJECT
private slots:
    // envelope() may store an "ak", so it is cleared to keep later rows and tests from inheriting
    // it.
    void cleanup() { UserInfo().clear(); }

    void envelope_data();
    void envelope();
    void decoding_data();
    void decoding();
    void hashBase64_data();
    void hashBase64();
    void saltedPassword();
    void saltsDiffer();
    void firstSaltOfEveryRunIsTheSame();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void settingsMissingFile();
    void settingsOnDisk();
    void settingsOwnerOnly();
};

void ServerUnitTest::envelope_data()
{
    QTest::addColumn<QString>("ak");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QByteArray>("expected");

    // With no stored "ak", the envelope carries "ak" as "". Keys are sorted, indented by four
    // spaces, and the text ends in a newline.
    QTest::newRow("before sign-in: empty ak")
        << QString() << "user.login" << QVariantMap{{"loginId", "stu1"}, {"salt", "1383"}}
        << QByteArray("{\n"
                      "    \"jsonrpc\": \"2.0\",\n"
                      "    \"method\": \"user.login\",\n"
                      "    \"params\": {\n"
                      "        \"ak\": \"\",\n"
                      "        \"appType\": \"tessary_win\",\n"
                      "        \"channel\": \"PC\",\n"
                      "        \"clientVersion\": \"tessary_win_1.0\",\n"
                      "        \"loginId\": \"stu1\",\n"
                      "        \"salt\": \"1383\"\n"
                      "    }\n"
                      "}\n");
    // The common keys override same-named params, so the forged "ak" and "channel" are replaced.
    // Own numbers stay JSON numbers, as pageNum 1 shows.
    QTest::newRow("common keys overwrite own params")
        << "AK-42"
        << "live.list.by.teaching.class.id"
        << QVariantMap{{"ak", "forged"}, {"channel", "Mac"}, {"pageNum", 1}, {"teachingClassId", "班1"}}
        << QByteArray("{\n"
                      "    \"jsonrpc\": \"2.0\",\n"
                      "    \"method\": \"live.list.by.teaching.class.id\",\n"
                      "    \"params\": {\n"
                      "        \"ak\": \"AK-42\",\n"
                      "        \"appType\": \"tessary_win\",\n"
                      "        \"channel\": \"PC\",\n"
                      "        \"clientVersion\": \"tessary_win_1.0\",\n"
                      "        \"pageNum\": 1,\n"
                      "        \"teachingClassId\": \"班1\"\n"
                      "    }\n"
                      "}\n");
}

void ServerUnitTest::envelope()
{
    QFETCH(QString, ak);
    QFETCH(QString, method);
    QFETCH(QVariantMap, params);
    QFETCH(QByteArray, expected);
    // Only a non-null ak is stored, so the null first row exercises the state with no "ak" at all.
    if (!ak.isNull())
        UserInfo().insert("ak", ak);
    QCOMPARE(BuildRpcEnvelope(method, params), expected);
}

void ServerUnitTest::decoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariantMap>("expected");

    // Every scalar becomes text that keeps its written form: -7 becomes "-7", 2.0 stays "2.0", and
    // the 14-digit integer keeps all its digits.
    QTest::newRow("scalars become jsoncpp's text")
        << QByteArray(
               R"({"i": 1, "neg": -7, "f": 2.0, "g": 0.5, "t": true, "n": false, "s": "文字", "big": 12345678901234})")
        << true << QVariantMap{{"i", "1"},    {"neg", "-7"},  {"f", "2.0"},           {"g", "0.5"},
                               {"t", "true"}, {"n", "false"}, {"s", QString("文字")}, {"big", "12345678901234"}};
    // Objects become nested maps and arrays become lists. JSON null becomes an invalid QVariant.
    QTest::newRow("nesting and null")
        << QByteArray(R"({"result": {"list": [{"id": 3}, {"id": "x"}], "none": null}})") << true
        << QVariantMap{
               {"result", QVariantMap{{"list", QVariantList{QVariantMap{{"id", "3"}}, QVariantMap{{"id", "x"}}}},
                                      {"none", QVariant()}}}};
    QTest::newRow("comments allowed") << QByteArray("// note\n{\"a\": /* inline */ 1}") << true
                                      << QVariantMap{{"a", "1"}};
    // Text ends at the first zero byte. Anything after it is ignored, but a zero byte inside the
    // object, as in the next row, leaves it incomplete and decoding fails.
    QTest::newRow("text ends at a zero byte")
        << QByteArray("{\"a\": \"b\"}") + '\0' + "{{{ not json" << true << QVariantMap{{"a", "b"}};
    QTest::newRow("zero byte cuts the object") << QByteArray("{\"a\": ") + '\0' + "\"b\"}" << false << QVariantMap();
    QTest::newRow("empty") << QByteArray() << false << QVariantMap();
    // Only a top-level object decodes. Arrays, strings, HTML and empty text all fail.
    QTest::newRow("top-level array") << QByteArray("[{\"a\": 1}]") << false << QVariantMap();
    QTest::newRow("top-level string") << QByteArray("\"a\"") << false << QVariantMap();
    QTest::newRow("html error page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << false
                                     << QVariantMap();
    // 100000 nested brackets must be rejected, with the result left empty, rather than parsed to
    // the end.
    QTest::newRow("too deep to parse safely") << QByteArray(100000, '[') << false << QVariantMap();
}

void ServerUnitTest::decoding()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QVariantMap, expected);
    QVariantMap decoded;
    // On failure the output map is expected to stay empty, compared against the row's empty map.
    QCOMPARE(ParseJsonObject(text, &decoded), ok);
    QCOMPARE(decoded, expected);
}

void ServerUnitTest::hashBase64_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "2jmj7l5rSw0yVb/vlWAYkK/YBwk=";
    QTest::newRow("ascii") << "abc"
                           << "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
    // Per the row name, the input is hashed as its UTF-8 bytes. The expected values are fixed
    // vectors.
    QTest::newRow("chinese as utf-8") << "密码Pass"
                                      << "2iaONivLMzTlcwcslx0WJsLTy9k=";
}

void ServerUnitTest::hashBase64()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(HashBase64(input), expected);
}

void ServerUnitTest::saltedPassword()
{
    // Fixed vectors for two password and salt pairs, including a non-ASCII password with a
    // five-digit salt.
    QCOMPARE(SaltedPassword("123456", "1383"), QString("VNsHIR7jMAoK8aTipviz3c79GIN="));
    QCOMPARE(SaltedPassword("密码Pass", "10998"), QString("jQBKbp/tzF1ZmAuptaxqygSjINo="));
}

void ServerUnitTest::saltsDiffer()
{
    const QString first = DrawSalt();
    const QString second = DrawSalt();
    QVERIFY(first != second);
    for (const QString &salt : {first, second}) {
        // Each salt must lie between 1000 and 10998 inclusive and be written in canonical form,
        // with no leading zeros or sign. This holds because reprinting its value must give the
        // same text.
        QVERIFY2(salt.toInt() >= 1000 && salt.toInt() <= 10998, qPrintable(salt));
        QCOMPARE(QString::number(salt.toInt()), salt);
    }
}

void ServerUnitTest::firstSaltOfEveryRunIsTheSame()
{
    QStringList salts;
    for (int run = 0; run < 2; ++run) {
        if (run > 0)
            QTest::qWait(1100); // a generator seeded from the clock would start elsewhere
        QProcess client;
        // The helper program is found in the directory named by an environment variable. Each run
        // must exit with 0 within 30 s.
        client.start(QDir(qEnvironmentVariable("DALVENKO_BIN_DIR")).filePath("first-salt"), QStringList());
        QVERIFY2(client.waitForFinished(30000), qPrintable(client.errorString()));
        QCOMPARE(client.exitCode(), 0);
        salts << QString::fromLatin1(client.readAllStandardOutput()).trimmed();
    }
    // The first run's output must be a 4 or 5 digit salt, and the second run, started over a
    // second later, must print the same one.
    QVERIFY2(QRegularExpression("^[0-9]{4,5}$").match(salts[0]).hasMatch(), qPrintable(salts[0]));
    QCOMPARE(salts[1], salts[0]);
}

void ServerUnitTest::settingsRoundTrip_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << "stu1"
                           << "123456";
    // The password holds non-ASCII text, a space, "=", a newline, ";" and "#", all characters that
    // INI text could misread if stored raw.
    QTest::newRow("chinese password") << "学生一"
                                      << "密码 ä=\n;#";
    QTest::newRow("empty password") << "stu1"
                                    << "";
}

void ServerUnitTest::settingsRoundTrip()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString path = dir.filePath("setting");
    UserSettings(path).Save(user, password);

    QString loadedUser, loadedPassword;
    // A second UserSettings reads the file, so the values must come from disk rather than from the
    // writer's memory.
    UserSettings(path).Load(loadedUser, loadedPassword);
    QCOMPARE(loadedUser, user);
    QCOMPARE(loadedPassword, password);
}

void ServerUnitTest::settingsMissingFile()
{
    QTemporaryDir dir;
    QString user = "left", password = "over";
    // A missing file blanks both outputs instead of leaving the caller's earlier values in place.
    UserSettings(dir.filePath("setting")).Load(user, password);
    QCOMPARE(user, QString(""));
    QCOMPARE(password, QString(""));
}

// Earlier runs and other tools read the file: plain INI, password as a Base64 byte array.
void ServerUnitTest::settingsOnDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("setting");
    UserSettings(path).Save("stu1", "密码");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("user=stu1"), text.constData());
    // The password is stored as a Qt byte-array value in Base64, not as plain text.
    QVERIFY2(text.contains("pwd=@ByteArray(5a+G56CB)"), text.constData());
}

void ServerUnitTest::settingsOwnerOnly()
{
    // The owner's bits show twice: as owner and as the current user.
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    QTemporaryDir dir;
    const QString path = dir.filePath("setting");
    {
        UserSettings settings(path);
        settings.Save("stu1", "first");
        // The first save must already create the file with owner-only permissions.
        QCOMPARE(QFile(path).permissions(), ownerOnly);
        settings.Save("stu1", "second"); // rewritten through a new file
        QCOMPARE(QFile(path).permissions(), ownerOnly);
    }

    // A file left readable by everyone by an older client is narrowed on the next save.
    const QString old = dir.filePath("old");
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nuser=stu1\n");
    file.close();
    // The old file starts out readable by group and others, and the next Save must drop those
    // bits.
    QVERIFY(file.setPermissions(ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    UserSettings(old).Save("stu1", "secret");
    QCOMPARE(QFile(old).permissions(), ownerOnly);
}

// QProcess and the settings code need no widgets, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(ServerUnitTest)
#include "tst_server_unit.moc"
