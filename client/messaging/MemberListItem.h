// One row of the room's member list: nickname, role tag and, for the local user while on the
// microphone, a button that takes them off again.
#pragma once

#include <QVariantMap>
#include <QWidget>

namespace Ui
{
class MemberListItem;
}

class MemberListItem : public QWidget
{
    Q_OBJECT
public:
    explicit MemberListItem(QWidget *parent = nullptr);
    ~MemberListItem() override;

    // onMic: the local user is on the microphone; only their own row then offers the button.
    void setMemberData(const QVariantMap &record, bool onMic);

    QVariantMap memberData;

signals:
    void ButtonClicked(QVariantMap data, bool checked);

private:
    Ui::MemberListItem *ui;
};
