// A room window on the live SDK in a room of a relay run by the test, where the teacher and the
// classmates are peers on their own connections, and a fixture application server that answers
// the member list. What the window sends reaches the peers and is collected there; the log lines
// are captured.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "BoxAnswerer.h"
#include "CmdMsgHelper.h"
#include "FixtureHttpServer.h"
#include "LiveDlg.h"
#include "LiveListDlg.h"
#include "MsgItemDelegate.h"
#include "MsgListModel.h"
#include "MsgListView.h"
#include "RelayFixtures.h"
#include "UserInfo.h"
#include "ilive_testing.h"

namespace room
{

const QString HostId = QStringLiteral("10001");
const QString MyId = QStringLiteral("10002");
const QString LiveId = QStringLiteral("7001");
constexpr quint32 RoomId = 1234;

// What the window sent: a command (code, param) or a chat text, and to whom ("" = the group).
struct Sent {
    QString to;
    int code = 0;
    QString param;
    QString text;

    QString str() const
    {
        return code ? QStringLiteral("%1 %2 %3").arg(to).arg(code).arg(param)
                    : QStringLiteral("%1 text %2").arg(to, text);
    }
};

// Never destroyed: the SDK's thread may still log while the process exits.
inline std::mutex &LogLock()
{
    static std::mutex *const lock = new std::mutex;
    return *lock;
}

inline QStringList &Log()
{
    static QStringList *const lines = new QStringList;
    return *lines;
}

inline void CaptureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::unique_lock<std::mutex> locker(LogLock());
    Log() << text;
}

inline int LogCount(const QString &text)
{
    std::unique_lock<std::mutex> locker(LogLock());
    return Log().count(text);
}

inline bool LogHasPrefix(const QString &prefix)
{
    std::unique_lock<std::mutex> locker(LogLock());
    for (const QString &line : Log())
        if (line.startsWith(prefix))
            return true;
    return false;
}

inline void ClearLog()
{
    std::unique_lock<std::mutex> locker(LogLock());
    Log().clear();
}

inline ilive::String Sdk(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return ilive::String(utf8.constData(), std::size_t(utf8.size()));
}

inline QString FromSdk(const ilive::String &text)
{
    return QString::fromUtf8(text.c_str(), int(text.size()));
}

inline ilive::Message TextMessage(const QString &sender, const QString &text)
{
    ilive::Message msg;
    msg.sender = Sdk(sender);
    msg.elems.push_back(new ilive::MessageTextElem(Sdk(text)));
    return msg;
}

inline void AddCustom(ilive::Message &msg, const QByteArray &data)
{
    msg.elems.push_back(new ilive::MessageCustomElem(ilive::String(data.constData(), std::size_t(data.size())),
                                                     ilive::String("LiveNotification")));
}

inline ilive::Message CmdMessage(const QString &sender, int code, const QString &param = QString())
{
    ilive::Message msg;
    msg.sender = Sdk(sender);
    AddCustom(msg, CmdMsgHelper::cmdJson(code, param));
    return msg;
}

inline QString TeacherParam(const QString &nickname = QStringLiteral("王"), const QString &userId = HostId)
{
    return CmdMsgHelper::userParam({{"nickname", nickname}, {"userId", userId}});
}

inline ilive::DeviceList Devices(int count, const char *prefix)
{
    ilive::DeviceList list;
    for (int i = 1; i <= count; ++i) {
        const QByteArray id = QByteArray(prefix) + QByteArray::number(i);
        list.push_back(ilive::Device{ilive::String(id.constData()), ilive::String(id.constData())});
    }
    return list;
}

inline QByteArray MemberListJson(const QVariantList &members)
{
    QJsonObject result;
    result.insert("list", QJsonValue::fromVariant(members));
    QJsonObject reply{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

inline QVariantMap Member(const QString &userId, const QString &nickname, const QString &role = QStringLiteral("s"))
{
    return {{"userId", userId}, {"nickname", nickname}, {"role", role}};
}

// A message's elements as they travel to the relay.
inline QJsonArray WireElems(const ilive::Message &msg)
{
    QJsonArray elems;
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        if (msg.elems[i]->type() == ilive::TEXT) {
            elems.append(
                RelayPeer::textElem(FromSdk(static_cast<const ilive::MessageTextElem *>(msg.elems[i])->content)));
        } else {
            const auto *custom = static_cast<const ilive::MessageCustomElem *>(msg.elems[i]);
            elems.append(RelayPeer::customElem(QByteArray(custom->data.c_str(), int(custom->data.size())),
                                               QByteArray(custom->ext.c_str(), int(custom->ext.size()))));
        }
    }
    return elems;
}

class Fixture
{
public:
    Fixture()
    {
        qputenv("DALVENKO_SERVER_URL", http.url("/app-server/jsonrpc/").toUtf8());
        useDefaultHandler();
        UserInfo() = QVariantMap{{"userId", MyId}, {"nickname", QStringLiteral("小明")}, {"ak", "ak"}};
        previousHandler = qInstallMessageHandler(&CaptureLog);

        relayUp = relay.start();
        relay.exportUrl();
        ilive::iLive *sdk = ilive::GetILive();
        sdk->init(1, 1, true);
        sdk->setMessageCallback(&LiveDlg::OnMessage, nullptr);
        sdk->setDeviceOperationCallback(&LiveDlg::OnDeviceOperation, nullptr);
    }
    ~Fixture()
    {
        closeRoom();
        peers.clear();
        ilive::GetILive()->logout(nullptr, nullptr, nullptr);
        qInstallMessageHandler(previousHandler);
    }

    // A new current room window, shown as the lobby shows it, in a joined SDK room with the
    // teacher in it.
    LiveDlg *openRoom()
    {
        if (!relayUp || !signIn() || !peer(HostId).inRoom())
            return nullptr;
        ilive::testing::setDeviceList(ilive::testing::DEVICE_CAMERA, Devices(1, "cam"));
        ilive::testing::setDeviceList(ilive::testing::DEVICE_MIC, Devices(1, "mic"));
        ilive::RoomOption option;
        option.roomId = RoomId;
        option.controlRole = "Guest";
        option.roomDisconnectListener = &LiveDlg::OnRoomDisconnect;
        option.memberStatusListener = &LiveDlg::OnMemStatusChange;
        ilive::GetILive()->joinRoom(option, nullptr, nullptr, nullptr);
        if (!QTest::qWaitFor([] { return FromSdk(ilive::testing::currentRole()) == QLatin1String("Guest"); }))
            return nullptr;
        joined = true;
        dlg = new LiveDlg;
        dlg->m_avRoomId = 1234;
        dlg->m_liveId = LiveId;
        dlg->m_hostUserId = HostId;
        g_liveDlg = dlg;
        dlg->showMaximized();
        if (!QTest::qWaitForWindowExposed(dlg) || !waitForMemberListRequests(1))
            return nullptr;
        // The first reply is in once the tab says how many there are.
        (void)QTest::qWaitFor([this] { return dlg && tabText().startsWith(QStringLiteral("成员(")); });
        http.clearRequests();
        clearSent();
        boxes.clear();
        ClearLog();
        return dlg;
    }

    // Closes the window if it is still open and waits until the SDK has left the room too, so the
    // next room does not get the previous one's late leave.
    void closeRoom()
    {
        if (dlg) {
            dlg->close();
            (void)QTest::qWaitFor([this] { return dlg.isNull(); });
        }
        if (joined)
            (void)QTest::qWaitFor([] { return ilive::testing::currentRole().empty(); }, 5000);
        joined = false;
        LiveListDlg::GetInstance()->hide();
        if (!relayUp)
            restartRelay();
    }

    // The peer signed in as userId, in the room (the host as LiveMaster), joining it first if new.
    RelayPeer &peer(const QString &userId)
    {
        std::unique_ptr<RelayPeer> &p = peers[userId];
        if (!p) {
            p.reset(new RelayPeer(relay, userId));
            (void)p->enter(RoomId, userId == HostId ? QStringLiteral("LiveMaster") : QStringLiteral("Guest"));
        }
        return *p;
    }

    // msg from its sender's peer to this student; returns once the relay has passed it on.
    void send(const ilive::Message &msg) { peer(FromSdk(msg.sender)).sendElems(WireElems(msg), MyId); }
    // The same without waiting: the bytes are on their way when this returns.
    void post(const ilive::Message &msg) { peer(FromSdk(msg.sender)).post(WireElems(msg), MyId); }

    // The relay goes away with every link; restartRelay brings it back on its port with the teacher.
    void stopRelay()
    {
        relay.stop();
        relayUp = false;
    }
    bool restartRelay()
    {
        peers.clear();
        relayUp = relay.start();
        return relayUp && peer(HostId).inRoom();
    }

    // The member list as set by setMembers, an empty result for every other method.
    void useDefaultHandler()
    {
        http.setHandler([this](const RecordedRequest &req) { return answer(req); });
    }

    void setMembers(const QVariantList &list)
    {
        std::unique_lock<std::mutex> locker(lock);
        members = list;
    }
    void setMemberReplyDelay(int ms)
    {
        std::unique_lock<std::mutex> locker(lock);
        memberDelayMs = ms;
    }

    int memberListRequests() const { return requestsOf("live.room.member.list"); }
    int requestsOf(const QString &method) const
    {
        int n = 0;
        for (const RecordedRequest &r : http.requests())
            n += QJsonDocument::fromJson(r.body).object().value("method").toString() == method ? 1 : 0;
        return n;
    }
    bool waitForMemberListRequests(int count)
    {
        return QTest::qWaitFor([&] { return memberListRequests() >= count; }, 5000);
    }

    // Everything the student sent that reached the peers so far (collected across calls): group
    // messages as the teacher received them, one-to-one ones as their addressee did.
    QList<Sent> takeSent()
    {
        for (auto &entry : peers) {
            for (const PeerMessage &msg : entry.second->takeMessages()) {
                if (msg.from != MyId || (msg.group && entry.first != HostId))
                    continue;
                for (const QJsonValue &v : msg.elems) {
                    const QJsonObject elem = v.toObject();
                    Sent s;
                    s.to = msg.group ? QString() : entry.first;
                    if (elem.value("type").toInt() == ilive::TEXT) {
                        s.text = QString::fromUtf8(QByteArray::fromBase64(elem.value("text").toString().toLatin1()));
                    } else {
                        const QJsonObject cmd =
                            QJsonDocument::fromJson(QByteArray::fromBase64(elem.value("data").toString().toLatin1()))
                                .object();
                        s.code = cmd.value("userAction").toInt();
                        s.param = cmd.value("actionParam").toString();
                    }
                    sent << s;
                }
            }
        }
        return sent;
    }
    void clearSent()
    {
        takeSent();
        sent.clear();
    }
    QStringList sentStrings()
    {
        QStringList out;
        for (const Sent &s : takeSent())
            out << s.str();
        return out;
    }

    // Chat lines as "name|content" (the name as shown), with "|time" added when the time reads
    // hh:mm:ss.
    QStringList chatLines() const
    {
        QStringList out;
        auto *view = dlg->findChild<MsgListView *>("msgListWidget");
        for (int i = 0; i < view->lines()->rowCount(); ++i) {
            const MsgListModel::Line &row = view->lines()->line(i);
            QString line = view->lineDelegate()->parts(row.name, row.time, row.content).name + "|" + row.content;
            if (QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(row.time).hasMatch())
                line += "|time";
            else if (!row.time.isEmpty())
                line += "|bad time " + row.time;
            out << line;
        }
        return out;
    }

    QString tabText() const { return dlg->findChild<QTabWidget *>("tabWidget")->tabText(1); }

    FixtureHttpServer http;
    BoxAnswerer boxes;
    QPointer<LiveDlg> dlg;
    TestRelay relay;

private:
    bool signIn()
    {
        static std::atomic<int> outcome;
        outcome = -1;
        auto ok = [](void *) { outcome = 0; };
        auto fail = [](int code, const char *, void *) { outcome = code; };
        ilive::GetILive()->login(MyId.toUtf8().constData(), relay.sign(MyId).toUtf8().constData(), ok, fail, nullptr);
        return QTest::qWaitFor([] { return outcome >= 0; }, 10000) && outcome == 0;
    }

    FixtureReply answer(const RecordedRequest &req)
    {
        const QString method = QJsonDocument::fromJson(req.body).object().value("method").toString();
        std::unique_lock<std::mutex> locker(lock);
        if (method == QLatin1String("live.room.member.list")) {
            FixtureReply reply = FixtureReply::Json(MemberListJson(members));
            reply.delayMs = memberDelayMs;
            return reply;
        }
        return FixtureReply::Json("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
    }

    std::mutex lock;
    QVariantList members;
    int memberDelayMs = 0;
    bool joined = false;
    bool relayUp = false;
    std::map<QString, std::unique_ptr<RelayPeer>> peers;
    QList<Sent> sent;
    QtMessageHandler previousHandler = nullptr;
};

} // namespace room
