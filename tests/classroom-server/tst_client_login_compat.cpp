// The server accepts the password exactly as the client salts and hashes it.
#include "HashBase64.h"
#include "RpcErrors.h"
#include "ServerFixture.h"

#include <QtTest>

class TestClientLoginCompat : public QObject
{
    Q_OBJECT
private slots:
    void clientSaltedPassword_data();
    void clientSaltedPassword();
};

void TestClientLoginCompat::clientSaltedPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("code");

    QTest::newRow("demo password") << "demo123"
                                   << "demo123" << 0;
    QTest::newRow("Chinese password") << "密码口令2024"
                                      << "密码口令2024" << 0;
    QTest::newRow("spaces are part of it") << " pass word "
                                           << " pass word " << 0;
    QTest::newRow("wrong password") << "demo123"
                                    << "demo12" << rpcerror::WrongPassword;
}

void TestClientLoginCompat::clientSaltedPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(int, code);
    ServerFixture server(RpcConfig(), false);
    // The server stores only the hash, computed the way the client computes it.
    QVERIFY(server.store().addUser({"", "pupil", "小明", "s", HashBase64(password)}).ok());
    // Each run's salts come from the client's own generator, the first of which repeats every run.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString salt = DrawSalt();
        const QJsonObject reply =
            server.call(QStringLiteral("user.login"),
                        {{"loginId", "pupil"}, {"saltedPassword", SaltedPassword(typed, salt)}, {"salt", salt}});
        QCOMPARE(errorCode(reply), code);
    }
}

QTEST_GUILESS_MAIN(TestClientLoginCompat)
#include "tst_client_login_compat.moc"
