/*
 * Shared message boxes, self-closing popups, a timed signal blocker and the application-activation
 * filter. RunBox shows each box modally and deletes it; QPointers track that box and the latest
 * popup, so destruction by a parent is noticed.
 */
#include "AppHelpers.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "LiveDlg.h"

static QString BoxTitle(const QString &title)
{
    // Only a null title gets the default; an empty but non-null title stays empty.
    return title.isNull() ? QStringLiteral("提示") : title;
}

QMessageBox *NewBox(QMessageBox::Icon icon, const QString &text, QWidget *parent, const QString &title)
{
    auto *box = new QMessageBox(icon, BoxTitle(title), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// The parent may be destroyed while the box runs, taking the box with it.
static void RunBox(QMessageBox::Icon icon, const QString &text, QWidget *parent, const QString &title)
{
    const QPointer<QMessageBox> box = NewBox(icon, text, parent, title);
    box->exec();
    // If the parent took the box down during exec, the QPointer is null and the delete does
    // nothing.
    delete box;
}

void ShowInfoBox(const QString &text, QWidget *parent, const QString &title)
{
    RunBox(QMessageBox::Information, text, parent, title);
}

void ShowCriticalBox(const QString &text, QWidget *parent, const QString &title)
{
    RunBox(QMessageBox::Critical, text, parent, title);
}

// Popups die with the room window that owns their buttons; the guard forgets them then.
static QPointer<AutoClosePopup> g_currentPopup;

AutoClosePopup::AutoClosePopup(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &AutoClosePopup::onTimeout);
}

AutoClosePopup *AutoClosePopup::current()
{
    return g_currentPopup.data();
}

void AutoClosePopup::showEvent(QShowEvent *event)
{
    // The previous popup is closed only when it is a different one and still visible; showing the
    // same popup again just restarts its timer.
    if (g_currentPopup && g_currentPopup != this && g_currentPopup->isVisible())
        g_currentPopup->close();
    g_currentPopup = this;
    m_timer->start(CloseDelayMs);
    QWidget::showEvent(event);
}

void AutoClosePopup::enterEvent(QEvent *event)
{
    // The timer is stopped while the pointer is over the popup, so it stays open while hovered.
    m_timer->stop();
    QWidget::enterEvent(event);
}

void AutoClosePopup::leaveEvent(QEvent *event)
{
    m_timer->start(CloseDelayMs);
    QWidget::leaveEvent(event);
}

void AutoClosePopup::onTimeout()
{
    m_timer->stop();
    close();
}

// A child of its target, so it goes with it rather than waiting for its timer.
SignalBlocker::SignalBlocker(QObject *target, int durationMs) : QObject(target), m_target(target)
{
    // With a null target, only the timer's self-deletion remains.
    if (target)
        target->blockSignals(true);
    if (durationMs > 0) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
        m_timer->start(durationMs);
    }
}

SignalBlocker::~SignalBlocker()
{
    if (m_target)
        m_target->blockSignals(false);
}

bool ActiveFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Only activation changes of the whole application reach the live dialog, and only while one
    // exists.
    if (g_liveDlg && (event->type() == QEvent::ApplicationActivate || event->type() == QEvent::ApplicationDeactivate))
        g_liveDlg->onApplicationActivation();
    return QObject::eventFilter(watched, event);
}
