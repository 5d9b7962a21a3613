/*
 * A checkable push button that owns a small popup holding a vertical slider and shows that popup
 * just above itself while it is checked. A click first emits checkChanged, so listeners can act on
 * the new checked state, and only then shows or closes the popup according to the checked state
 * left after that emission. Hovering over a button that is still checked shows the popup again.
 */
#include "HoverButton.h"

#include <QSlider>
#include <QVBoxLayout>

#include "AppHelpers.h"

namespace
{
// Style applied only to the slider inside the popup; the popup gets its own dark background
// separately in the constructor.
const char *const SliderStyle = "QSlider::groove {\n"
                                "border: 1px solid #bbb;\n"
                                "background: white;\n"
                                "width: 4px;\n"
                                "border-radius: 1px;\n"
                                "}\n"
                                "\n"
                                "QSlider::add-page {\n"
                                "background: #33ABEF;\n"
                                "border: 1px solid #777;\n"
                                "height: 10px;\n"
                                "border-radius: 4px;\n"
                                "}\n"
                                "\n"
                                "QSlider::sub-page {\n"
                                "background: #fff;\n"
                                "border: 1px solid #777;\n"
                                "height: 10px;\n"
                                "border-radius: 4px;\n"
                                "}\n"
                                "\n"
                                "\n"
                                "QSlider::handle {\n"
                                "background: qlineargradient(x1:0, y1:0, x2:1, y2:1,\n"
                                "    stop:0 #eee, stop:1 #ccc);\n"
                                "border: 1px solid #777;\n"
                                "height: 12px;\n"
                                "margin-left: -4px;\n"
                                "margin-right: -4px;\n"
                                "border-radius: 6px;\n"
                                "}\n";
} // namespace

HoverButton::HoverButton(QWidget *parent) : QPushButton(parent)
{
    // Parented to the button, so the popup and the slider inside it are destroyed with it.
    popup = new AutoClosePopup(this);
    popup->setStyleSheet(QStringLiteral("background:#0A0B0D"));
    auto *layout = new QVBoxLayout(popup);
    slider = new QSlider(popup);
    layout->addWidget(slider);
    slider->setStyleSheet(QString::fromLatin1(SliderStyle));
    // QSlider's default range is 0 to 99, so 50 starts the slider near the middle.
    slider->setValue(50);
    slider->setOrientation(Qt::Vertical);
    connect(this, &QPushButton::clicked, this, &HoverButton::onClicked);
}

void HoverButton::onClicked()
{
    // The room window opens or closes the device inside this emission; the popup follows the
    // checked state it leaves behind.
    emit checkChanged();
    if (isChecked())
        showPopup();
    else
        popup->close();
}

void HoverButton::showPopup()
{
    const QSize size = popup->sizeHint();
    // Centres the popup over the button and puts its bottom edge on the button's top edge.
    // Example: a 40 px wide button and a 60×120 size hint give the local point (-10, -120).
    popup->move(mapToGlobal(QPoint((width() - size.width()) / 2, -size.height())));
    popup->show();
}

void HoverButton::enterEvent(QEvent *event)
{
    if (isChecked())
        showPopup();
    // Base handler still runs, so the button's normal hover handling is kept.
    QPushButton::enterEvent(event);
}
