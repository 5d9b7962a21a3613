// A checkable tool-bar button with a volume slider that pops up above it while the button is
// checked (the device is on).
#pragma once

#include <QPushButton>

class AutoClosePopup;
class QSlider;

class HoverButton : public QPushButton
{
    Q_OBJECT
public:
    explicit HoverButton(QWidget *parent = nullptr);

    void onClicked();
    void showPopup();

    AutoClosePopup *popup;
    QSlider *slider;

signals:
    void checkChanged();

protected:
    void enterEvent(QEvent *event) override;
};
