/*
 * Fills one member-list row from a record map and reports clicks on its mic button. Role "t" gets
 * the blue teacher tag, and any other or missing role gets the orange student tag. The nickname
 * goes to the name label. The button shows only on the local user's own row while onMic holds.
 * Each click sends back the record that the latest setMemberData stored.
 */
#include "MemberListItem.h"
#include "ui_MemberListItem.h"

#include "UserInfo.h"

MemberListItem::MemberListItem(QWidget *parent) : QWidget(parent), ui(new Ui::MemberListItem)
{
    ui->setupUi(this);
    // The lambda reads memberData at click time, so a row given new data later reports the new
    // record.
    connect(ui->micButton, &QPushButton::clicked, this,
            [this](bool checked) { emit ButtonClicked(memberData, checked); });
}

MemberListItem::~MemberListItem()
{
    delete ui;
}

void MemberListItem::setMemberData(const QVariantMap &record, bool onMic)
{
    memberData = record;
    const bool teacher = record.value(QStringLiteral("role")).toString() == QLatin1String("t");
    const QString userId = record.value(QStringLiteral("userId")).toString();
    const bool ownMic = onMic && userId == UserInfo().value(QStringLiteral("userId")).toString();

    if (teacher) {
        ui->styleLabel->setStyleSheet(
            QStringLiteral("background:#0AADDD;padding:1px 4px;border-radius:3px;color:white;"));
        ui->styleLabel->setText(QStringLiteral("老师"));
    } else {
        ui->styleLabel->setStyleSheet(
            QStringLiteral("background:#FB923B;padding:1px 4px;border-radius:3px;color:white;"));
        ui->styleLabel->setText(QStringLiteral("学生"));
    }
    ui->micButton->setVisible(ownMic);
    ui->micButton->setChecked(true);
    ui->nameLabel->setText(record.value(QStringLiteral("nickname")).toString());
}
