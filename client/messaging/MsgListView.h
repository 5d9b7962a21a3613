// The room's chat list: every line kept and scrollable, the newest one current and scrolled into
// view. Adding a line costs the same however many there are: the view keeps the bottom edge of
// every row, measures only the new one and draws only the rows in sight. When the width the text
// wraps at changes, every row is measured again.
#pragma once

#include <QAbstractItemView>

#include <vector>

class MsgItemDelegate;
class MsgListModel;

class MsgListView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit MsgListView(QWidget *parent = nullptr);

    // Appends a line and makes it current, which scrolls it into view.
    void addLine(const QString &name, const QString &time, const QString &content);
    MsgListModel *lines() const { return m_model; }
    MsgItemDelegate *lineDelegate() const { return m_delegate; }
    // The width the text of every line wraps at: the list's width less 10, at most the width in view.
    int contentWidth() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int rowCount() const { return int(m_bottoms.size()); }
    int rowTop(int row) const { return row > 0 ? m_bottoms[std::size_t(row - 1)] : 0; }
    // The first row whose bottom edge lies below y (content coordinates); rowCount() if none.
    int firstRowBelow(int y) const;
    void measureRows(int from);
    void remeasureOnWidthChange();
    void remeasureAll();
    void updateScrollRange();

    MsgItemDelegate *m_delegate;
    MsgListModel *m_model;
    std::vector<int> m_bottoms; // bottom edge of every row, content coordinates, one past the last pixel
    int m_measuredWidth = -1;
};
