// A label that wraps its text at any character, not only between words: suits Chinese text and
// long unbroken strings in chat lines. Always plain, left-aligned, grey.
#pragma once

#include <QLabel>
#include <QTextOption>

class CharWrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CharWrapLabel(QWidget *parent = nullptr);

    // The text option the label paints with; owners use it to compute the height the text needs.
    static QTextOption WrapOption();
    // Paints text as the label does into rect, with the painter's font; the chat list draws its
    // lines with it so they look like the label.
    static void PaintText(QPainter *painter, const QRectF &rect, const QString &text);
    // The height text needs at that width when painted as above in that font.
    static int TextHeight(const QFont &font, int width, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};
