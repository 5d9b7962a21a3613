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

void CharWrapLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QColor(QStringLiteral("#666666")));
    painter.setFont(font());
    painter.drawText(QRectF(0, 0, width(), height()), text(), WrapOption());
}
