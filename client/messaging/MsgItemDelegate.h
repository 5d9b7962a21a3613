// Draws one line of the room's chat list: the sender's name in blue (cut with an ellipsis at 150
// pixels) and the time in grey on top, the text below, wrapped at any character and grey as
// CharWrapLabel paints it. The view sets the width the text wraps at; the row height follows.
#pragma once

#include <QAbstractItemDelegate>
#include <QFont>
#include <QRect>

class MsgItemDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    static constexpr int NameMaxWidth = 150;

    // Where the parts of one line go, relative to the row's top-left corner.
    struct Parts {
        QString name; // as shown, elided
        QRect nameRect;
        QRect timeRect;
        QRect contentRect; // no height for an empty text
        int height = 0;    // of the whole row
    };

    explicit MsgItemDelegate(QObject *parent = nullptr);

    // A line's fonts are the view's font in the chat's family and sizes.
    void setBaseFont(const QFont &font);
    void setContentWidth(int width);
    int contentWidth() const { return m_contentWidth; }
    const QFont &headerFont() const { return m_headerFont; }
    const QFont &contentFont() const { return m_contentFont; }

    Parts parts(const QString &name, const QString &time, const QString &content) const;
    // The row height of a line: it depends only on its text.
    int rowHeight(const QString &content) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int headerTextWidth(const QString &text) const;

    QFont m_headerFont;
    QFont m_contentFont;
    int m_headerHeight = 0;
    int m_contentWidth = 1;
};
