// One line of the room's chat list: sender and time above, the text wrapped at any character
// below. The owner sets the width first; the height follows from the text.
#pragma once

#include <QWidget>

namespace Ui
{
class MsgItem;
}

class MsgItem : public QWidget
{
    Q_OBJECT
public:
    explicit MsgItem(QWidget *parent = nullptr);
    ~MsgItem() override;

    // Before setContent: the content height is computed for this width.
    void setContentWidth(int width);
    void setName(const QString &name);
    void setContent(const QString &content);
    void setTime(const QString &time);

    static constexpr int NameMaxWidth = 150;

private:
    Ui::MsgItem *ui;
};
