/*
 * Draws a spinner of rotating lines and keeps one shared busy indicator. A timer steps
 * m_currentCounter through the lines, and paintEvent draws each line rotated around the centre,
 * fully coloured at the counter and fading behind it. ShowBusyIndicator builds a spinner over a
 * widget and disables that widget while it spins; HideBusyIndicator stops and deletes it. At most
 * one exists at a time, tracked by a QPointer.
 */
#include "waitingspinnerwidget.h"

#include <QDebug>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget *parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent), m_centerOnParent(centerOnParent), m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    initialize();
}

void WaitingSpinnerWidget::initialize()
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    // The spinner stays hidden until start().
    hide();
}

void WaitingSpinnerWidget::setColor(const QColor &color)
{
    m_color = color;
}

void WaitingSpinnerWidget::setRoundness(double roundness)
{
    m_roundness = roundness;
}

void WaitingSpinnerWidget::setMinimumTrailOpacity(double minimumTrailOpacity)
{
    m_minimumTrailOpacity = minimumTrailOpacity;
}

void WaitingSpinnerWidget::setTrailFadePercentage(double trail)
{
    m_trailFadePercentage = trail;
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutionsPerSecond)
{
    m_revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void WaitingSpinnerWidget::setNumberOfLines(int lines)
{
    m_numberOfLines = lines;
    // Resetting the counter keeps it below the new line count.
    m_currentCounter = 0;
    updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length)
{
    m_lineLength = length;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width)
{
    m_lineWidth = width;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius)
{
    m_innerRadius = radius;
    updateSize();
}

int WaitingSpinnerWidget::timerInterval() const
{
    return m_timer->interval();
}

void WaitingSpinnerWidget::start()
{
    updatePosition();
    m_isSpinning = true;
    show();
    // The parent is disabled so that no input reaches it while the call is out.
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(false);
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::stop()
{
    m_isSpinning = false;
    hide();
    qDebug() << "parent:" << parentWidget();
    // Re-enables the parent that start() disabled.
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(true);
    if (m_timer->isActive()) {
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate()
{
    ++m_currentCounter;
    // Wraps around; with 12 lines the counter runs 0 to 11 and then back to 0.
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;
    update();
}

void WaitingSpinnerWidget::updateSize()
{
    // The lines reach out to inner radius plus length on every side; with 10 and 10 the widget is
    // 40 by 40.
    const int size = (m_innerRadius + m_lineLength) * 2;
    setFixedSize(size, size);
}

void WaitingSpinnerWidget::updateTimer()
{
    // Zero lines or speed would divide by zero; the spinner then simply does not step.
    const double stepsPerSecond = m_numberOfLines * m_revolutionsPerSecond;
    // For example, 12 lines at 1 revolution per second give 12 steps per second, so the interval
    // is 83 ms.
    m_timer->setInterval(stepsPerSecond > 0 ? static_cast<int>(1000 / stepsPerSecond) : 0);
}

void WaitingSpinnerWidget::updatePosition()
{
    // Centred anew on every paint, so the spinner follows a parent that is resized.
    if (parentWidget() && m_centerOnParent)
        move(parentWidget()->width() / 2 - width() / 2, parentWidget()->height() / 2 - height() / 2);
}

int WaitingSpinnerWidget::lineCountDistanceFromPrimary(int current, int primary, int totalNumberOfLines)
{
    // How many steps line current trails the primary line; with primary 2, current 5 and 12 lines,
    // -3 becomes 9.
    int distance = primary - current;
    if (distance < 0)
        distance += totalNumberOfLines;
    return distance;
}

QColor WaitingSpinnerWidget::currentLineColor(int countDistance, int totalNumberOfLines, double trailFadePerc,
                                              double minOpacity, QColor color)
{
    if (countDistance == 0)
        return color;
    const double minAlphaF = minOpacity / 100.0;
    // With 12 lines and 70 percent, ceil(11 * 0.7) = 8, so lines more than 8 steps behind get the
    // minimum opacity.
    const int distanceThreshold = static_cast<int>(std::ceil((totalNumberOfLines - 1) * trailFadePerc / 100.0));
    if (countDistance > distanceThreshold) {
        color.setAlphaF(minAlphaF);
    } else {
        const double alphaDiff = color.alphaF() - minAlphaF;
        // The alpha falls evenly over threshold + 1 steps; from 1.0 down to 0.15 over 9 steps,
        // distance 4 gives about 0.62.
        const double gradient = alphaDiff / static_cast<double>(distanceThreshold + 1);
        const double resultAlpha = color.alphaF() - gradient * countDistance;
        color.setAlphaF(std::min(1.0, std::max(0.0, resultAlpha)));
    }
    return color;
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent *)
{
    updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // Keeps the primary index in range before any line is drawn.
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;

    const int centre = m_innerRadius + m_lineLength;
    for (int i = 0; i < m_numberOfLines; ++i) {
        painter.save();
        painter.translate(centre, centre);
        // Line i points at 360 * i / n degrees; 12 lines are 30 degrees apart.
        painter.rotate(360.0 * i / m_numberOfLines);
        // Moves out along the ray so that each line starts at the inner radius.
        painter.translate(m_innerRadius, 0);
        const int distance = lineCountDistanceFromPrimary(i, m_currentCounter, m_numberOfLines);
        const QColor color =
            currentLineColor(distance, m_numberOfLines, m_trailFadePercentage, m_minimumTrailOpacity, m_color);
        painter.setBrush(color);
        // Each line runs from the inner radius outward, centred on its ray, with its corners
        // rounded relative to its size.
        painter.drawRoundedRect(QRect(0, -m_lineWidth / 2, m_lineLength, m_lineWidth), m_roundness, m_roundness,
                                Qt::RelativeSize);
        painter.restore();
    }
}

// Owned by its parent as well: the guard turns null when the busy widget goes first.
static QPointer<WaitingSpinnerWidget> g_busyIndicator;

WaitingSpinnerWidget *ShowBusyIndicator(QWidget *widget)
{
    // Requests overlap rarely; the newer one takes over instead of leaking the older spinner.
    HideBusyIndicator();
    // The widget becomes the parent, so the spinner is centred on it and disables it while it
    // spins.
    g_busyIndicator = new WaitingSpinnerWidget(widget, true, true);
    g_busyIndicator->setRoundness(70.0);
    g_busyIndicator->setMinimumTrailOpacity(15.0);
    g_busyIndicator->setTrailFadePercentage(70.0);
    g_busyIndicator->setNumberOfLines(12);
    g_busyIndicator->setLineLength(10);
    g_busyIndicator->setLineWidth(5);
    g_busyIndicator->setInnerRadius(10);
    g_busyIndicator->setRevolutionsPerSecond(1);
    g_busyIndicator->setColor(QColor(81, 4, 71, 255));
    g_busyIndicator->start();
    // Returned so that the request can later check whether this spinner is still the current one.
    return g_busyIndicator;
}

void HideBusyIndicator()
{
    if (!g_busyIndicator)
        return;
    g_busyIndicator->stop();
    // Deletes through the guard; its parent would otherwise keep the spinner until the parent
    // itself goes.
    delete g_busyIndicator.data();
    g_busyIndicator = nullptr;
}

WaitingSpinnerWidget *BusyIndicator()
{
    // Null when no spinner is shown or its parent has already deleted it.
    return g_busyIndicator.data();
}
