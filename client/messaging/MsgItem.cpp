/*
 * Builds one chat line as a widget. The name is cut with an ellipsis at NameMaxWidth pixels, and
 * the time is shown as given. The content label gets a fixed height measured from its text at the
 * width fixed by setContentWidth, using the wrap flags that CharWrapLabel paints with.
 */
#include "MsgItem.h"
#include "ui_MsgItem.h"

#include <QFontMetrics>

namespace
{

// The flags that lay text out as CharWrapLabel paints it.
int WrapFlags()
{
    // Turns the painter's text option into drawText flags: WrapAnywhere becomes TextWrapAnywhere,
    // other wrapping modes become word wrap, and NoWrap adds nothing.
    const QTextOption option = CharWrapLabel::WrapOption();
    int flags = int(option.alignment());
    if (option.wrapMode() == QTextOption::WrapAnywhere)
        flags |= Qt::TextWrapAnywhere;
    else if (option.wrapMode() != QTextOption::NoWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

} // namespace

MsgItem::MsgItem(QWidget *parent) : QWidget(parent), ui(new Ui::MsgItem)
{
    ui->setupUi(this);
}

MsgItem::~MsgItem()
{
    delete ui;
}

void MsgItem::setContentWidth(int width)
{
    const QMargins margins = ui->verticalLayout->contentsMargins();
    ui->contentLabel->setFixedWidth(width - margins.left() - margins.right());
}

void MsgItem::setName(const QString &name)
{
    const QFontMetrics metrics(ui->nameLabel->font());
    ui->nameLabel->setText(metrics.elidedText(name, Qt::ElideRight, NameMaxWidth));
}

void MsgItem::setContent(const QString &content)
{
    ui->contentLabel->setText(content);
    // An empty text takes no room: the label gets no height and the layout drops the gap above it.
    if (content.isEmpty()) {
        ui->verticalLayout->setSpacing(0);
        ui->contentLabel->setFixedHeight(0);
        return;
    }
    const QFontMetrics metrics(ui->contentLabel->font());
    // minimumWidth equals the width fixed by setContentWidth, so the text is measured as wrapping
    // there.
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, ui->contentLabel->minimumWidth(), 1000), WrapFlags(), content);
    ui->contentLabel->setFixedHeight(bounds.height());
    ui->verticalLayout->setSpacing(4);
}

void MsgItem::setTime(const QString &time)
{
    ui->timeLabel->setText(time);
}
