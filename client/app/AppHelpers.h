// Small pieces that several windows share.
#pragma once

#include <QString>

class QWidget;

// Modal boxes with one OK button; a null title means "提示". Return when dismissed.
void ShowInfoBox(const QString &text, QWidget *parent = nullptr, const QString &title = QString());
void ShowCriticalBox(const QString &text, QWidget *parent = nullptr, const QString &title = QString());
