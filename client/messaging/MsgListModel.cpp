/*
 * A flat, append-only list of chat lines served through three custom roles; Qt::DisplayRole gives
 * the text as well. Rows have no children and can be neither selected nor edited.
 */
#include "MsgListModel.h"

MsgListModel::MsgListModel(QObject *parent) : QAbstractListModel(parent) {}

void MsgListModel::append(const QString &name, const QString &time, const QString &content)
{
    const int row = rowCount();
    // Announcing just the one new row at the end lets an attached view measure only that row.
    beginInsertRows(QModelIndex(), row, row);
    m_lines.push_back({name, time, content});
    endInsertRows();
}

int MsgListModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; any valid parent has none, as a flat list requires.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant MsgListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Line &l = line(index.row());
    switch (role) {
    case NameRole:
        return l.name;
    case TimeRole:
        return l.time;
    case ContentRole:
    case Qt::DisplayRole:
        return l.content;
    default:
        return QVariant();
    }
}

Qt::ItemFlags MsgListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
