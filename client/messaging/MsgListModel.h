// The lines of the room's chat, oldest first. Lines are only ever appended and live as long as the
// model; the chat list view (MsgListView) shows them.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

class MsgListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the sender's name, whole (the delegate elides it)
        TimeRole,                    // "hh:mm:ss", empty for member notices
        ContentRole,                 // the text
    };

    struct Line {
        QString name;
        QString time;
        QString content;
    };

    explicit MsgListModel(QObject *parent = nullptr);

    void append(const QString &name, const QString &time, const QString &content);
    const Line &line(int row) const { return m_lines[std::size_t(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<Line> m_lines;
};
