// The card of one live in the lobby: cover, title, classes, lecturer, time span and a state button.
#pragma once

#include <QVariantMap>
#include <QWidget>

namespace Ui
{
class LiveListItem;
}

class LiveListItem : public QWidget
{
    Q_OBJECT
public:
    explicit LiveListItem(QWidget *parent = nullptr);
    ~LiveListItem() override;

    // Fills the card; filling it again with another record updates only what differs.
    void SetData(const QVariantMap &live);
    const QVariantMap &Data() const { return m_live; }

    // 0 not started ("v", "s"), 1 live now ("i"), 2 ended (anything else); case-sensitive.
    static int GetLiveState(const QVariantMap &live);
    // "直播时间：" + start ~ end in local time; the end drops its date when it is the start's day.
    static QString TimeText(const QVariantMap &live);

signals:
    void ButtonClicked(QVariantMap data);

private slots:
    void OnStartButtonClicked();

private:
    Ui::LiveListItem *ui;
    QVariantMap m_live;
};
