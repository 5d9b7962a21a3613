/*
 * Shows one entry of the left list as a title over a line. SetSelected switches the colours of the
 * entry, the line and the title between a selected and an unselected look, and the constructor
 * starts every entry unselected.
 */
#include "LiveListStateItem.h"

#include "ui_LiveListStateItem.h"

LiveListStateItem::LiveListStateItem(QWidget *parent) : QWidget(parent), ui(new Ui::LiveListStateItem)
{
    ui->setupUi(this);
    SetSelected(false);
}

LiveListStateItem::~LiveListStateItem()
{
    delete ui;
}

void LiveListStateItem::SetText(const QString &text)
{
    ui->titleLabel->setText(text);
}

void LiveListStateItem::SetSelected(bool selected)
{
    // All three style sheets are set on every call, so the look always matches the last value
    // passed.
    setStyleSheet(selected ? QStringLiteral("background:#335870") : QStringLiteral("background:#323338"));
    ui->lineWidget->setStyleSheet(selected ? QStringLiteral("background:#33ABEF")
                                           : QStringLiteral("background:#999999"));
    ui->titleLabel->setStyleSheet(selected ? QStringLiteral("color:white;font-weight:bold;")
                                           : QStringLiteral("color:#B3B3B3;font-weight:bold;"));
}
