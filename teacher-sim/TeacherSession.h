// The teacher's side of one live: signs in, puts the live on air, hosts its room with camera and
// screen video, welcomes members with the lesson time, and sends the lesson's commands.
#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include "SdkBridge.h"

class JsonRpcClient;
class SimOutput;

struct SimOptions {
    QUrl server;
    QString user;
    QString password;
    QString liveId; // empty: pick one
    bool video = true;
    QString camera; // a camera's device id (a V4L2 path); empty: the first camera, a test picture
    QString mic;    // a microphone's id, or "default" for the first real one; empty: the 440 Hz tone
};

class TeacherSession : public QObject
{
    Q_OBJECT
public:
    TeacherSession(const SimOptions &options, SimOutput *out, QObject *parent = nullptr);

    void start();

    void invite(const QString &userId);
    void takeOff(const QString &userId);
    void sendGroupCmd(int cmd);
    void say(const QString &text);
    void endLive(std::function<void()> done);
    void quit();

signals:
    void ready();
    // The run is over: 0 after quit, non-zero when the session failed.
    void finished(int exitCode);

private:
    void signIn();
    void pickFromLives(const QString &wantedLiveId, std::function<void(const QVariantMap &)> picked);
    void chooseLive();
    void createUserSig();
    void sdkLogin(const QString &userSig);
    void joinRoom();
    void startLive();
    void enterRoom();
    void readStartTime();
    void openVideo();
    void openSound();
    void reportHearing();
    void onDeviceOperation(int oper, int code);
    void announceReady();
    void resumeAfterReconnect();

    void onMessage(const QString &sender, const QList<ReceivedElem> &elems);
    void onCommand(const QString &sender, int code, const QString &param);
    void welcome(const QString &userId); // tells a member how long the live has been on
    // An empty `to` sends to the room group.
    void sendCmd(const QString &to, int cmd, const QString &param, std::function<void()> then = {});
    void send(const QString &to, const ilive::Message &msg, const QString &what, std::function<void()> then = {});

    void fail(const QString &what);
    void finish(int exitCode);

    SimOptions m_options;
    SimOutput *m_out;
    JsonRpcClient *m_rpc;
    SdkBridge *m_sdk;

    QString m_userId;
    QString m_liveId;
    int m_avRoomId = 0;
    qint64 m_startMs = 0;
    bool m_startKnown = false;
    QStringList m_unwelcomed; // joined before the start time was known
    int m_videoPending = 0;   // device openings still to answer before "ready"
    bool m_ready = false;
    bool m_leaving = false;
    bool m_finished = false;
    QStringList m_members; // in the room, besides us
    QSet<QString> m_heard; // members heard in the last report
    QTimer *m_hearing = nullptr;
};
