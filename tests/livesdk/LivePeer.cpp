// A second SDK user for the relay tests, in its own process (the SDK is one per process).
// Reads one command per line on stdin and prints what it sees, one line per event:
//   login <userId> <sig> | join <room> <role> | role <role> | camera on|off | screen on|off
//   mic on <deviceId>|off | speaker on|off | heard <userId>
//   say <text> | tell <userId> <text> | cmd <userId> <code> (a room command)
//   gcmd <code> <param> (a room command to the whole room) | quit | exit
// Output: "login <code>", "join <code>", "role <code>", "send <code>", "device <type> <code>",
//   "member <event> <ids,>", "msg <sender> <text>", "custom <sender> <data> <ext>",
//   "frame <sender> <src> <w>x<h>" (first frame of each sender and source), "offline",
//   "disconnect <code>", "heard <userId> <Hz> <dBFS>".
#include "ilive.h"
#include "ilive_sound.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace
{

// Serializes every write to stdout so that lines written from different threads never interleave;
// onRemoteFrame also holds it while it reads and updates g_framesSeen.
std::mutex g_outMutex;
// Keys of the form "identifier srcType" already reported, so each sender and source prints only
// one frame line; guarded by g_outMutex.
QSet<QByteArray> g_framesSeen;

// Writes the line and flushes at once, so whoever reads the pipe sees each event when it happens
// rather than when the stdio buffer fills.
void say(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The tag is one of the static strings from run(), so a successful join prints "join 0".
void onSuccess(void *tag)
{
    say(QByteArray(static_cast<const char *>(tag)) + " 0");
}

// Prints the tag followed by the SDK's code, for example tag "login" with code 7 gives "login 7";
// the description text is dropped.
void onError(int code, const char *, void *tag)
{
    say(QByteArray(static_cast<const char *>(tag)) + ' ' + QByteArray::number(code));
}

// Prints one line per element: a TEXT element prints as "msg", and every other element type is
// cast to a custom element and prints its data and ext.
void onMessage(const ilive::Message &msg, void *)
{
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        if (msg.elems[i]->type() == ilive::TEXT) {
            const auto *t = static_cast<const ilive::MessageTextElem *>(msg.elems[i]);
            say(QByteArray("msg ") + msg.sender.c_str() + ' ' + t->content.c_str());
        } else {
            const auto *c = static_cast<const ilive::MessageCustomElem *>(msg.elems[i]);
            say(QByteArray("custom ") + msg.sender.c_str() + ' ' + c->data.c_str() + ' ' + c->ext.c_str());
        }
    }
}

// Joins the ids with commas, so event 1 with ids a and b prints "member 1 a,b"; an empty list
// leaves nothing after the last space.
void onMember(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *)
{
    QByteArrayList list;
    for (std::size_t i = 0; i < ids.size(); ++i)
        list.append(ids[i].c_str());
    say("member " + QByteArray::number(int(event)) + ' ' + list.join(','));
}

// Only the first frame of each sender and source is printed; the check and insert happen together
// under the lock, so two first frames with the same key print once.
void onRemoteFrame(const ilive::VideoFrame *frame, void *)
{
    const QByteArray key = QByteArray(frame->identifier.c_str()) + ' ' + QByteArray::number(int(frame->srcType));
    {
        std::lock_guard<std::mutex> lock(g_outMutex);
        if (g_framesSeen.contains(key))
            return;
        g_framesSeen.insert(key);
    }
    say("frame " + key + ' ' + QByteArray::number(frame->width) + 'x' + QByteArray::number(frame->height));
}

void onDevice(ilive::E_DeviceOperationType type, int code, void *)
{
    say("device " + QByteArray::number(int(type)) + ' ' + QByteArray::number(code));
}

void onOffline()
{
    say("offline");
}

// Printed as "role-changed" so it stays apart from the "role" line that reports changeRole's own
// outcome.
void onRole(const char *userId, const char *role, void *)
{
    say(QByteArray("role-changed ") + userId + ' ' + role);
}

void onDisconnect(int code, const char *, void *)
{
    say("disconnect " + QByteArray::number(code));
}

// Builds a message whose only element is the given text, used by both say and tell.
ilive::Message textMessage(const QByteArray &text)
{
    ilive::Message msg;
    msg.elems.push_back(new ilive::MessageTextElem(ilive::String(text.constData())));
    return msg;
}

// Runs one stdin line: the first word picks the command, and rest is everything after that word
// and one space, for text that may hold spaces. For "tell bob hi there", words[1] is "bob", rest
// is "bob hi there" and the text sent is rest.mid(4), "hi there".
void run(const QByteArray &line)
{
    ilive::iLive *live = ilive::GetILive();
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QByteArray cmd = words.value(0);
    const QByteArray rest = line.trimmed().mid(cmd.size() + 1);
    // Static arrays, so the tag pointers stay valid when the outcome callbacks read them after
    // run() has returned.
    static char kLogin[] = "login", kJoin[] = "join", kRole[] = "role", kSend[] = "send";
    if (cmd == "login") {
        live->login(words.value(1).constData(), words.value(2).constData(), onSuccess, onError, kLogin);
    } else if (cmd == "join") {
        ilive::RoomOption option;
        // toUInt() yields 0 when the room word is missing or not a number.
        option.roomId = words.value(1).toUInt();
        option.controlRole = words.value(2).constData();
        option.memberStatusListener = onMember;
        option.roomDisconnectListener = onDisconnect;
        option.roleChangedListener = onRole;
        live->joinRoom(option, onSuccess, onError, kJoin);
    } else if (cmd == "role") {
        live->changeRole(words.value(1).constData(), onSuccess, onError, kRole);
    } else if (cmd == "camera") {
        ilive::DeviceList cameras;
        // Opens the first listed camera, or passes an empty id when the list is empty.
        live->getCameraList(cameras);
        if (words.value(1) == "on")
            live->openCamera(cameras.empty() ? "" : cameras[0].id.c_str());
        else
            live->closeCamera();
    } else if (cmd == "mic") {
        if (words.value(1) == "on")
            live->openMic(words.value(2).constData());
        else
            live->closeMic();
    } else if (cmd == "speaker") {
        if (words.value(1) == "on") {
            live->openPlayer("virtual-speaker-1");
            live->setPlayerVolume(99);
        } else
            live->closePlayer();
    } else if (cmd == "heard") {
        // The level and frequency are rounded to whole numbers before printing, so a reader
        // compares integers.
        const ilive::HeardSound sound = ilive::heardSound(words.value(1).constData());
        say("heard " + words.value(1) + ' ' + QByteArray::number(qRound(sound.frequencyHz)) + ' ' +
            QByteArray::number(qRound(sound.levelDbfs)));
    } else if (cmd == "screen") {
        if (words.value(1) == "on")
            live->openScreenShare();
        else
            live->closeScreenShare();
    } else if (cmd == "say") {
        live->sendGroupMessage(textMessage(rest), onSuccess, onError, kSend);
    } else if (cmd == "tell") {
        live->sendC2CMessage(words.value(1).constData(), textMessage(rest.mid(words.value(1).size() + 1)), onSuccess,
                             onError, kSend);
    } else if (cmd == "cmd") {
        // The code word is spliced into the JSON text unquoted, so "cmd bob 3" sends
        // {"actionParam":"","userAction":3} to bob; a non-numeric word yields invalid JSON.
        const QByteArray json = "{\"actionParam\":\"\",\"userAction\":" + words.value(2) + '}';
        ilive::Message msg;
        msg.elems.push_back(new ilive::MessageCustomElem(ilive::String(json.constData()), "LiveNotification"));
        live->sendC2CMessage(words.value(1).constData(), msg, onSuccess, onError, kSend);
    } else if (cmd == "gcmd") {
        // Built with QJsonDocument so the parameter text is escaped; toInt() makes a non-numeric
        // code 0, and the parameter is everything after the code word.
        const QByteArray json =
            QJsonDocument(QJsonObject{{"userAction", words.value(1).toInt()},
                                      {"actionParam", QString::fromUtf8(rest.mid(words.value(1).size() + 1))}})
                .toJson();
        ilive::Message msg;
        msg.elems.push_back(new ilive::MessageCustomElem(ilive::String(json.constData()), "LiveNotification"));
        live->sendGroupMessage(msg, onSuccess, onError, kSend);
    } else if (cmd == "quit") {
        // No callbacks are passed, so leaving the room prints no outcome line.
        live->quitRoom(nullptr, nullptr, nullptr);
    } else if (cmd == "exit") {
        QCoreApplication::quit();
    }
}

} // namespace

// Registers the process-wide callbacks, then init, then reads commands from stdin inside the Qt
// event loop; "ready" is printed only once the notifier exists, so any line written after it is
// seen.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ilive::iLive *live = ilive::GetILive();
    live->setMessageCallback(onMessage, nullptr);
    live->setRemoteVideoCallback(onRemoteFrame, nullptr);
    live->setDeviceOperationCallback(onDevice, nullptr);
    live->setForceOfflineCallback(onOffline);
    live->init(1, 1, true);

    // The notifier lets stdin be read on the event loop's own thread without a reader thread.
    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &pending] {
        char buf[4096];
        // One read may return part of a line or several lines, so bytes are gathered in pending.
        const ssize_t n = ::read(fileno(stdin), buf, sizeof buf);
        // End of input or a read error ends the process; disabling the notifier stops it firing
        // again before the loop exits.
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buf, int(n));
        int end;
        // Runs each complete line and drops it with its newline; a trailing partial line waits for
        // more input. With "join 5 a\nsay h" buffered, join runs and "say h" stays.
        while ((end = pending.indexOf('\n')) >= 0) {
            run(pending.left(end));
            pending.remove(0, end + 1);
        }
    });
    say("ready");
    return app.exec();
}
