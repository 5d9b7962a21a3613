// Small pieces that several windows share.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

// A box with one OK button; a null title means "提示". Its text is plain text, as it may come from
// the server or a peer. The caller runs and deletes it.
QMessageBox *NewBox(QMessageBox::Icon icon, const QString &text, QWidget *parent = nullptr,
                    const QString &title = QString());
// Modal boxes made by NewBox. Return when dismissed.
void ShowInfoBox(const QString &text, QWidget *parent = nullptr, const QString &title = QString());
void ShowCriticalBox(const QString &text, QWidget *parent = nullptr, const QString &title = QString());

// A frameless popup that closes itself 1000 ms after it was shown or after the pointer left it.
// Only one is open at a time: showing one closes the one shown before.
class AutoClosePopup : public QWidget
{
    Q_OBJECT
public:
    explicit AutoClosePopup(QWidget *parent = nullptr);

    // The popup shown most recently; null once that popup was destroyed.
    static AutoClosePopup *current();

    static constexpr int CloseDelayMs = 1000;

protected:
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void onTimeout();

    QTimer *m_timer;
};

// Mutes a target's signals until the blocker is destroyed; with a duration above 0 it destroys
// itself after that many milliseconds (debounces a button).
class SignalBlocker : public QObject
{
    Q_OBJECT
public:
    SignalBlocker(QObject *target, int durationMs);
    ~SignalBlocker() override;

private:
    QPointer<QObject> m_target;
    QTimer *m_timer = nullptr;
};

// The application-wide event filter; it never consumes an event.
class ActiveFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
