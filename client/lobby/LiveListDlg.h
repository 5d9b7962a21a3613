// The lobby: the user's classes on the left, the lives of the chosen class on the right,
// refreshed every five seconds while visible. One window for the whole run.
#pragma once

#include <QMainWindow>
#include <QVariantList>
#include <QVariantMap>

#include "RoomSession.h"

namespace Ui
{
class LiveListDlg;
}
class LiveListItem;
class LiveListStateItem;
class QTimer;

class LiveListDlg : public QMainWindow
{
    Q_OBJECT
public:
    static LiveListDlg *GetInstance();
    // Any thread: the lobby once GetInstance has made it, else null.
    static LiveListDlg *Made();

    // The life of the rooms entered from here.
    RoomSession &room() { return m_room; }

    // Each row of the live list holds its live record (a QVariantMap) under this role, whether or
    // not its card is made yet.
    static constexpr int LiveRole = Qt::UserRole + 1;

    // context: an Answer ticket for the lobby.
    static void OnAppServer_ClassInfoSuccess(const QVariantMap &result, void *context);
    // context: an Answer ticket for the lobby with the class id the list was asked for.
    static void OnAppServer_LiveListSuccess(const QVariantMap &result, void *context);
    static void OnAppServer_LiveListError(int errorType, const QVariantMap &error, void *context);
    static void OnAppServer_EnterRoomSuccess(const QVariantMap &result, void *context);
    // The server refused the entry (its box is shown): leave the room the SDK already joined.
    static void OnAppServer_EnterRoomError(int errorType, const QVariantMap &error, void *context);
    // The lobby's error callback: the request already showed what went wrong, the lists stay.
    // Its ticket is released.
    static void OnAppServer_Error(int errorType, const QVariantMap &error, void *context);

    // SDK callbacks; they may run on the SDK's thread.
    static void OniLiveJoinRoomSuc(void *data);
    static void OniLiveJoinRoomErr(const int code, const char *desc, void *data);
    static void OnForceOffline();

    void BuildStateList();
    void AddStateItem(const QString &text);
    void SetupItems(QList<QVariant> lives);
    void JoinRoom();

    Q_INVOKABLE void ShowOfflineMsg();

    // What the forced-offline notice does once closed; tests that must outlive it replace it.
    static void (*EndProcess)();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void OnStateRowChanged(int row);
    void timer_tick();
    void OnItemButtonClick(QVariantMap item);

private:
    LiveListDlg();
    ~LiveListDlg() override;

    void JoinRoomSucceeded();
    void OpenRoom();
    void EntryEnded();
    void JoinRoomFailed(int code, const QString &desc);
    QString ClassNames(const QVariantList &classIds) const;
    // The server's record of a live with its class names added, as a row holds it.
    QVariantMap Record(const QVariant &live) const;
    LiveListItem *NewCard(const QVariantMap &live);
    // The card of a row; null while it is still to be made.
    LiveListItem *Card(int row) const;
    void PutCard(int row);
    void RefillRow(int row, const QVariantMap &live);
    // Makes the cards of up to count rows that have none; returns how many rows still lack one.
    int MakeCards(int count);
    void MakeMoreCards();
    LiveListStateItem *StateItem(int row) const;
    void RequestLives(QWidget *busyWidget, bool showError);

    Ui::LiveListDlg *ui;
    QVariantList classList;
    QVariantList liveList;
    int avRoomId = 0;
    QString liveId;
    QString title;
    QString hostUserId;
    QString selectedClassId;
    bool entering = false; // a join or an entry is under way
    QTimer *timer;
    QTimer *cardTimer;
    int pendingFrom = 0; // every row above has its card
    RoomSession m_room;
};
