/*
 * Draws one lobby card from a live record and reports clicks on its button. SetData stores the
 * record and rewrites each label only when its text differs. It picks the button's text and colour
 * from kStateLooks, using the index that GetLiveState returns. The cover pixmap is set only on the
 * first fill, which is judged by the stored record still being empty. A click emits the stored
 * record, so the lobby gets the data the card last showed.
 */
#include "LiveListItem.h"

#include <QDateTime>
#include <QPixmap>

#include "AppHelpers.h"
#include "ui_LiveListItem.h"

namespace
{

struct StateLook {
    const char *text;
    const char *colour;
};

// Indexed by GetLiveState's 0, 1 or 2, so it must keep exactly three entries in that order.
const StateLook kStateLooks[] = {
    {"尚未开始", "#B3B3B3"},
    {"进入直播", "#0097F7"},
    {"已结束", "#27B459"},
};

// Every card shows the same cover; scale it once for all of them.
const QPixmap &Cover()
{
    // A function-local static is built only on the first call, so the file is read and scaled once
    // and every card gets the same pixmap.
    static const QPixmap cover = QPixmap(QStringLiteral(":/Teacher/Resources/defaultcover.png"))
                                     .scaled(200, 112, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return cover;
}

// Skips setText when nothing changed, so refilling a card with an equal record leaves its labels
// untouched.
void SetTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace

LiveListItem::LiveListItem(QWidget *parent) : QWidget(parent), ui(new Ui::LiveListItem)
{
    ui->setupUi(this);
    connect(ui->startButton, &QPushButton::clicked, this, &LiveListItem::OnStartButtonClicked);
}

LiveListItem::~LiveListItem()
{
    delete ui;
}

int LiveListItem::GetLiveState(const QVariantMap &live)
{
    // The comparison is exact, so "V", an empty state or a missing "state" key all count as ended
    // (2).
    const QString state = live.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("v") || state == QLatin1String("s"))
        return 0;
    if (state == QLatin1String("i"))
        return 1;
    return 2;
}

QString LiveListItem::TimeText(const QVariantMap &live)
{
    const QString full = QStringLiteral("yyyy年MM月dd日 hh:mm");
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(live.value(QStringLiteral("startTime")).toLongLong());
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(live.value(QStringLiteral("endTime")).toLongLong());
    // When both times fall on the same local day, only the end's hh:mm follows the tilde;
    // otherwise the end carries its full date too.
    const QString endText = end.date() == start.date() ? end.toString(QStringLiteral("hh:mm")) : end.toString(full);
    return QStringLiteral("直播时间：") + start.toString(full) + QLatin1Char('~') + endText;
}

void LiveListItem::SetData(const QVariantMap &live)
{
    // Read before m_live is overwritten: a card whose record is still empty is being filled for
    // the first time, and only then gets its cover.
    const bool first = m_live.isEmpty();
    m_live = live;
    SetTextIfChanged(ui->titleLabel, live.value(QStringLiteral("title")).toString());
    SetTextIfChanged(ui->classLabel,
                     QStringLiteral("班课：%1").arg(live.value(QStringLiteral("teachingClassName")).toString()));
    SetTextIfChanged(ui->teacherLabel,
                     QStringLiteral("讲师：%1").arg(live.value(QStringLiteral("createUserName")).toString()));
    SetTextIfChanged(ui->timeLabel, TimeText(live));
    if (first)
        ui->coverLabel->setPixmap(Cover());

    const StateLook &look = kStateLooks[GetLiveState(live)];
    const QString buttonText = QString::fromUtf8(look.text);
    if (ui->startButton->text() != buttonText)
        ui->startButton->setText(buttonText);
    const QString buttonStyle =
        QStringLiteral("color:white;padding:12px 50px;border:0;border-radius:23px;background:") +
        QLatin1String(look.colour);
    if (ui->startButton->styleSheet() != buttonStyle)
        ui->startButton->setStyleSheet(buttonStyle);
}

void LiveListItem::OnStartButtonClicked()
{
    new SignalBlocker(ui->startButton, 1000);
    // Emits the record last given to SetData, or an empty map if SetData was never called.
    emit ButtonClicked(m_live);
}
