/*
 * Polls the top-level widgets on a 20 ms timer, records each visible QMessageBox once as a
 * SeenBox, and, unless answering is switched off, presses a button on it on every tick while it
 * stays visible. Modal boxes run their own nested event loop, so the timer is what reaches them,
 * and waitForBoxes spins the event loop so polling keeps going. A box pointer stays in m_recorded
 * until the box finishes or is destroyed, so the same object shown again is recorded again.
 */
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton button, QObject *parent) : QObject(parent), m_button(button)
{
    // A timer keeps firing inside the nested event loop of a modal box.
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    // 20 ms is the polling period, so a box waits at most about that long before it is recorded
    // and answered.
    m_timer.start(20);
}

BoxAnswerer::~BoxAnswerer() = default;

// The texts come in the order the boxes were first seen; clear() empties them.
QStringList BoxAnswerer::texts() const
{
    QStringList out;
    for (const SeenBox &b : m_boxes)
        out << b.text;
    return out;
}

bool BoxAnswerer::waitForBoxes(int count, int timeoutMs) const
{
    // qWaitFor processes events while waiting, which lets poll run; boxes recorded before this
    // call count too unless clear() was called.
    return QTest::qWaitFor([&] { return m_boxes.size() >= count; }, timeoutMs);
}

void BoxAnswerer::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // A box already in m_recorded is not recorded again but is still answered below, so a box
        // that ignores one click gets clicked again on the next tick.
        if (!m_recorded.contains(box)) {
            SeenBox seen;
            seen.icon = box->icon();
            seen.title = box->windowTitle();
            seen.text = box->text();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text();
            seen.modal = box->isModal();
            seen.hadParent = box->parentWidget() != nullptr;
            seen.stayOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            seen.plainText = box->textFormat() == Qt::PlainText;
            m_boxes << seen;
            m_recorded << box;
            // A box object may be reused for a later box: forget it once it hides.
            QPointer<QMessageBox> guard(box);
            // finished covers a box that is hidden but kept for reuse; destroyed covers a box
            // deleted without finishing.
            connect(box, &QDialog::finished, this, [this, guard] { m_recorded.removeAll(guard.data()); });
            connect(box, &QObject::destroyed, this, [this, box] { m_recorded.removeAll(box); });
        }
        if (m_answering)
            answer(box);
    }
}

void BoxAnswerer::answer(QMessageBox *box)
{
    if (m_escape) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    }
    // With a button text set, the last button with that text wins, and the standard button is not
    // consulted.
    QAbstractButton *target = nullptr;
    if (!m_buttonText.isEmpty()) {
        for (QAbstractButton *b : box->buttons())
            if (b->text() == m_buttonText)
                target = b;
    } else {
        target = box->button(m_button);
    }
    // Fallback order is default button, then escape button, then first listed button, then closing
    // the window; for example, m_button Yes on a box without a Yes button makes button() return
    // null and the fallback choose.
    if (!target)
        target = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->escapeButton();
    if (!target && !box->buttons().isEmpty())
        target = box->buttons().first();
    if (target)
        target->click();
    else
        box->close();
}

// The first visible box in topLevelWidgets order wins when several are visible.
QMessageBox *VisibleBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            if (box->isVisible())
                return box;
    return nullptr;
}
