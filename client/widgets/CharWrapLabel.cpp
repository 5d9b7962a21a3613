/*
 * Paints label text with wrapping at any character and measures it the same way, so owners that
 * draw such text themselves get the same look and height. paintEvent replaces QLabel's own
 * painting with PaintText over the whole widget.
 */
#include "CharWrapLabel.h"

#include <QPainter>
#include <QTextOption>

CharWrapLabel::CharWrapLabel(QWidget *parent) : QLabel(parent) {}

QTextOption CharWrapLabel::WrapOption()
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAnywhere);
    return option;
}

void CharWrapLabel::PaintText(QPainter *painter, const QRectF &rect, const QString &text)
{
    // A fixed grey that overrides the palette, so labels and list lines match.
    painter->setPen(QColor(QStringLiteral("#666666")));
    painter->drawText(rect, text, WrapOption());
}

int CharWrapLabel::TextHeight(const QFont &font, int width, const QString &text)
{
    // The flags that lay text out as WrapOption() does.
    const QTextOption option = WrapOption();
    // drawText takes a QTextOption but boundingRect takes flags, so the option is translated here
    // to keep measured and painted wrapping the same.
    int flags = int(option.alignment());
    if (option.wrapMode() == QTextOption::WrapAnywhere)
        flags |= Qt::TextWrapAnywhere;
    else if (option.wrapMode() != QTextOption::NoWrap)
        flags |= Qt::TextWordWrap;
    // The width decides where lines break; the result is the height the wrapped lines take at that
    // width.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1000), flags, text).height();
}

void CharWrapLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    PaintText(&painter, QRectF(0, 0, width(), height()), text());
}
