// Answers modal message boxes for widget tests: each box that opens is recorded (icon, title,
// text, buttons) and closed by pressing the button the test chose, so flows that stop on a
// box can be driven to the end.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons; // button texts, in the box's order
    bool modal = false;
    bool hadParent = false;
    bool stayOnTop = false;
    bool plainText = false; // the text is shown as typed, never as markup
};

class BoxAnswerer : public QObject
{
    Q_OBJECT
public:
    // Presses `button` on every box (a standard button of the box, or the default/escape
    // button when the box has none of that kind).
    explicit BoxAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok, QObject *parent = nullptr);
    ~BoxAnswerer() override;

    void setButton(QMessageBox::StandardButton button) { m_button = button; }
    // Press the custom button with this text instead (e.g. a camera chooser).
    void setButtonText(const QString &text) { m_buttonText = text; }
    // Close boxes with Escape instead of a button.
    void setEscape(bool escape) { m_escape = escape; }
    // Leave boxes open (record only); useful to inspect a non-modal box.
    void setAnswering(bool answering) { m_answering = answering; }

    const QList<SeenBox> &boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

    // Waits until at least `count` boxes were seen.
    bool waitForBoxes(int count, int timeoutMs = 5000) const;

private:
    void poll();
    void answer(QMessageBox *box);

    QTimer m_timer;
    QList<SeenBox> m_boxes;
    QList<QMessageBox *> m_recorded;
    QMessageBox::StandardButton m_button;
    QString m_buttonText;
    bool m_escape = false;
    bool m_answering = true;
};

// The message box that is visible now, if any (for boxes a test inspects before answering).
QMessageBox *VisibleBox();
