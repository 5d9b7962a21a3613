// One entry of the lobby's left list: "全部直播" or a class name, with a line under it.
#pragma once

#include <QWidget>

namespace Ui
{
class LiveListStateItem;
}

class LiveListStateItem : public QWidget
{
    Q_OBJECT
public:
    explicit LiveListStateItem(QWidget *parent = nullptr);
    ~LiveListStateItem() override;

    void SetText(const QString &text);
    void SetSelected(bool selected);

private:
    Ui::LiveListStateItem *ui;
};
