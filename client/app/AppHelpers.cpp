#include "AppHelpers.h"

#include <QMessageBox>

static QString BoxTitle(const QString &title)
{
    return title.isNull() ? QStringLiteral("提示") : title;
}

void ShowInfoBox(const QString &text, QWidget *parent, const QString &title)
{
    QMessageBox::information(parent, BoxTitle(title), text, QMessageBox::Ok);
}

void ShowCriticalBox(const QString &text, QWidget *parent, const QString &title)
{
    QMessageBox::critical(parent, BoxTitle(title), text, QMessageBox::Ok);
}
