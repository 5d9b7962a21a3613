/*
 * A scrolling list drawn by MsgItemDelegate over its own MsgListModel, with rows stacked at the
 * delegate's row heights. m_bottoms holds the running sum of those heights, so a row's top is the
 * previous row's bottom and finding the row at a given y is a binary search. Inserts extend it
 * from the first new row. A change of wrap width or font, or a model reset, rebuilds it along with
 * the scroll range. Painting, hit tests and scrolling all read it, and rows not yet in it count as
 * absent.
 */
#include "MsgListView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "MsgItemDelegate.h"
#include "MsgListModel.h"

MsgListView::MsgListView(QWidget *parent)
    : QAbstractItemView(parent), m_delegate(new MsgItemDelegate(this)), m_model(new MsgListModel(this))
{
    // The list shows no frame (a list widget has none under the client's style sheet either) and never
    // scrolls sideways: lines wrap at the width in view.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    m_delegate->setBaseFont(font());
    setItemDelegate(m_delegate);
    setModel(m_model);
}

void MsgListView::addLine(const QString &name, const QString &time, const QString &content)
{
    m_model->append(name, time, content);
    setCurrentIndex(m_model->index(m_model->rowCount() - 1));
}

int MsgListView::contentWidth() const
{
    // Example: a list 300 wide with a 300-pixel viewport wraps at 290; once a 15-pixel scroll bar
    // narrows the viewport to 285, it wraps at 285.
    return qMin(width() - 10, viewport()->width());
}

QRect MsgListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rowCount())
        return QRect();
    const int top = rowTop(index.row());
    // Subtracting the scroll offset turns content coordinates into viewport coordinates; the row
    // spans the full viewport width.
    return QRect(0, top - verticalOffset(), viewport()->width(), m_bottoms[std::size_t(index.row())] - top);
}

void MsgListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rowCount())
        return;
    const int top = rowTop(index.row());
    const int bottom = m_bottoms[std::size_t(index.row())];
    const int height = viewport()->height();
    int value = verticalOffset();
    // A row taller than the view shows its top.
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        // Example: a row from 100 to 400 in a 200-pixel viewport would need offset 200 to show its
        // bottom, but qMin keeps 100 so its top stays visible.
        value = qMin(top, bottom - height);
        break;
    case PositionAtCenter:
        value = (top + bottom - height) / 2;
        break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (bottom > value + height)
            value = qMin(top, bottom - height);
        break;
    }
    verticalScrollBar()->setValue(value);
}

QModelIndex MsgListView::indexAt(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width() || point.y() + verticalOffset() < 0)
        return QModelIndex();
    const int row = firstRowBelow(point.y() + verticalOffset());
    return row < rowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

void MsgListView::reset()
{
    QAbstractItemView::reset();
    // After a model reset every height is stale, so all rows are measured from row 0 and the range
    // follows.
    measureRows(0);
    updateScrollRange();
}

QModelIndex MsgListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    if (rowCount() == 0)
        return QModelIndex();
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    int row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rowCount() - 1;
        break;
    case MovePageUp:
        // Page moves go one viewport height up or down in content coordinates from the current
        // row's top and land on the row covering that point.
        row = firstRowBelow(rowTop(current) - viewport()->height());
        break;
    case MovePageDown:
        row = firstRowBelow(rowTop(current) + viewport()->height());
        break;
    default:
        break;
    }
    return model()->index(qBound(0, row, rowCount() - 1), 0, rootIndex());
}

int MsgListView::horizontalOffset() const
{
    return 0;
}

int MsgListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool MsgListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

// Lines cannot be selected.
void MsgListView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion MsgListView::visualRegionForSelection(const QItemSelection &) const
{
    return QRegion();
}

void MsgListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    if (parent == rootIndex()) {
        // The width is checked first so new rows are measured at the width in effect now; if it
        // changed, every row is remeasured.
        remeasureOnWidthChange();
        const int from = qMin(start, rowCount());
        measureRows(from);
        updateScrollRange();
        const int top = rowTop(from) - verticalOffset();
        // Only the viewport from the first new row downward is repainted, and nothing when that
        // row lies below the view.
        if (top < viewport()->height())
            viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
    }
    QAbstractItemView::rowsInserted(parent, start, end);
}

void MsgListView::updateGeometries()
{
    remeasureOnWidthChange();
    updateScrollRange();
    QAbstractItemView::updateGeometries();
}

void MsgListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option = viewOptions();
    const QRect area = event->rect();
    // Drawing starts at the row covering the top of the dirty area and stops at the first row that
    // begins below its bottom, so rows out of sight cost nothing.
    for (int row = firstRowBelow(area.top() + verticalOffset()); row < rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        if (option.rect.top() > area.bottom())
            break;
        m_delegate->paint(&painter, option, index);
    }
}

void MsgListView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_delegate->setBaseFont(font());
        remeasureAll();
    }
    QAbstractItemView::changeEvent(event);
}

int MsgListView::firstRowBelow(int y) const
{
    // upper_bound finds the first bottom greater than y. Since a bottom lies one past its row's
    // last pixel, a y equal to it belongs to the next row: with bottoms 40 and 90, y 39 hits row
    // 0, y 40 row 1, and y 90 none.
    return int(std::upper_bound(m_bottoms.begin(), m_bottoms.end(), y) - m_bottoms.begin());
}

void MsgListView::measureRows(int from)
{
    // Truncating first is safe because rowTop(from) reads m_bottoms[from - 1], which survives it.
    // The loop then appends one running bottom per row.
    m_bottoms.resize(std::size_t(from));
    int bottom = rowTop(from);
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    for (int row = from; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        bottom += m_delegate->rowHeight(index.data(MsgListModel::ContentRole).toString());
        m_bottoms.push_back(bottom);
    }
}

void MsgListView::remeasureOnWidthChange()
{
    const int width = contentWidth();
    // m_measuredWidth starts at -1, so the first call always measures.
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    m_delegate->setContentWidth(width);
    remeasureAll();
}

void MsgListView::remeasureAll()
{
    // Whoever was reading the newest lines keeps seeing them after the text re-wraps.
    const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    // atBottom was taken before measuring, while the maximum still matched the old heights.
    measureRows(0);
    updateScrollRange();
    if (atBottom)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void MsgListView::updateScrollRange()
{
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(height);
    // As a list view steps: by the height of the first row.
    if (rowCount() > 0)
        bar->setSingleStep(m_bottoms.front());
    // Example: rows totalling 500 pixels in a 300-pixel viewport give a range of 0 to 200; content
    // shorter than the viewport gives 0 to 0.
    bar->setRange(0, qMax(0, (m_bottoms.empty() ? 0 : m_bottoms.back()) - height));
}
