/*
 * Lays out and paints each chat row straight from the model's roles, with no widget per row.
 * parts() puts the elided name and the time on one header line TopMargin below the row's top, with
 * the text under it. rowHeight() is the height both parts() and sizeHint() use, so measured and
 * painted rows agree. The fonts and the wrap width are set from outside, and each changes every
 * row height.
 */
#include "MsgItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "CharWrapLabel.h"
#include "MsgListModel.h"

namespace
{

const int TopMargin = 12;
const int HeaderSpacing = 6;  // between name and time
const int ContentSpacing = 4; // between the header and the text
const int MinHeaderHeight = 20;
// Names and times stay on one line, whatever they hold; tabs widen as in a label.
const int HeaderFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs;

QFont ChatFont(const QFont &base, int pointSize)
{
    QFont font(base);
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPointSize(pointSize);
    return font;
}

} // namespace

MsgItemDelegate::MsgItemDelegate(QObject *parent) : QAbstractItemDelegate(parent)
{
    setBaseFont(QApplication::font());
}

void MsgItemDelegate::setBaseFont(const QFont &font)
{
    m_headerFont = ChatFont(font, 12);
    m_contentFont = ChatFont(font, 13);
    // The header is never lower than MinHeaderHeight, however small the font.
    m_headerHeight = qMax(QFontMetrics(m_headerFont).height(), MinHeaderHeight);
}

void MsgItemDelegate::setContentWidth(int width)
{
    // A width of 0 or less, as contentWidth gives for a list under 10 pixels wide, becomes 1 so
    // wrapping always has some room.
    m_contentWidth = qMax(1, width);
}

int MsgItemDelegate::headerTextWidth(const QString &text) const
{
    return QFontMetrics(m_headerFont).boundingRect(QRect(0, 0, 2000, 2000), HeaderFlags, text).width();
}

MsgItemDelegate::Parts MsgItemDelegate::parts(const QString &name, const QString &time, const QString &content) const
{
    Parts p;
    p.name = QFontMetrics(m_headerFont).elidedText(name, Qt::ElideRight, NameMaxWidth);
    p.nameRect = QRect(0, TopMargin, headerTextWidth(p.name), m_headerHeight);
    // nameRect.right() is its last pixel column, so the time starts HeaderSpacing after the name:
    // a name 80 pixels wide puts the time at x = 86.
    p.timeRect = QRect(p.nameRect.right() + 1 + HeaderSpacing, TopMargin, headerTextWidth(time), m_headerHeight);
    p.height = rowHeight(content);
    // Example: with a 20-pixel header, a non-empty text starts at 12 + 20 + 4 = 36 and its rect
    // gets exactly the measured text height. An empty text gets a zero-height rect at 32.
    const int contentTop = TopMargin + m_headerHeight + (content.isEmpty() ? 0 : ContentSpacing);
    p.contentRect = QRect(0, contentTop, m_contentWidth, p.height - contentTop);
    return p;
}

int MsgItemDelegate::rowHeight(const QString &content) const
{
    if (content.isEmpty())
        return TopMargin + m_headerHeight;
    return TopMargin + m_headerHeight + ContentSpacing +
           CharWrapLabel::TextHeight(m_contentFont, m_contentWidth, content);
}

void MsgItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const QString time = index.data(MsgListModel::TimeRole).toString();
    const QString content = index.data(MsgListModel::ContentRole).toString();
    const Parts p = parts(index.data(MsgListModel::NameRole).toString(), time, content);
    painter->save();
    // Parts are relative to the row, so moving the origin to its top-left lets them be drawn as
    // they are. restore() undoes this along with the fonts, pens and clip.
    painter->translate(option.rect.topLeft());
    painter->setFont(m_headerFont);
    painter->setPen(QColor(QStringLiteral("#0098F7")));
    painter->drawText(p.nameRect, HeaderFlags, p.name);
    painter->setPen(QColor(QStringLiteral("#666666")));
    painter->drawText(p.timeRect, HeaderFlags, time);
    if (!content.isEmpty()) {
        painter->setFont(m_contentFont);
        // Intersecting keeps the text inside its own rect and within any clip the view already
        // set.
        painter->setClipRect(p.contentRect, Qt::IntersectClip);
        CharWrapLabel::PaintText(painter, p.contentRect, content);
    }
    painter->restore();
}

QSize MsgItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The width is the wrap width, not option.rect's, and the height depends on the text alone.
    return QSize(m_contentWidth, rowHeight(index.data(MsgListModel::ContentRole).toString()));
}
