// A ring of rounded bars with a bright bar stepping around it: the busy indicator of server requests.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

class WaitingSpinnerWidget : public QWidget
{
    Q_OBJECT
public:
    WaitingSpinnerWidget(QWidget *parent, bool centerOnParent, bool disableParentWhenSpinning);

    void setColor(const QColor &color);
    void setRoundness(double roundness);
    void setMinimumTrailOpacity(double minimumTrailOpacity);
    void setTrailFadePercentage(double trail);
    void setRevolutionsPerSecond(double revolutionsPerSecond);
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);

    QColor color() const { return m_color; }
    double roundness() const { return m_roundness; }
    double minimumTrailOpacity() const { return m_minimumTrailOpacity; }
    double trailFadePercentage() const { return m_trailFadePercentage; }
    double revolutionsPerSecond() const { return m_revolutionsPerSecond; }
    int numberOfLines() const { return m_numberOfLines; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int innerRadius() const { return m_innerRadius; }
    int currentCounter() const { return m_currentCounter; }
    int timerInterval() const;
    bool isSpinning() const { return m_isSpinning; }

    // Colour of the bar `distance` steps behind the bright one.
    static QColor currentLineColor(int distance, int totalNumberOfLines, double trailFadePerc, double minOpacity,
                                   QColor color);
    static int lineCountDistanceFromPrimary(int current, int primary, int totalNumberOfLines);

public slots:
    void start();
    void stop();
    void rotate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void initialize();
    void updateSize();
    void updateTimer();
    void updatePosition();

    QColor m_color = Qt::black;
    double m_roundness = 100.0;
    double m_minimumTrailOpacity = 3.14159265358979323846;
    double m_trailFadePercentage = 80.0;
    double m_revolutionsPerSecond = 1.57079632679489661923;
    int m_numberOfLines = 20;
    int m_lineLength = 10;
    int m_lineWidth = 2;
    int m_innerRadius = 10;
    QTimer *m_timer = nullptr;
    bool m_centerOnParent;
    bool m_disableParentWhenSpinning;
    int m_currentCounter = 0;
    bool m_isSpinning = false;
};

// The one process-wide busy indicator: centred over `widget`, which stays disabled while it spins.
// A second call replaces the running indicator. Returns the new indicator.
WaitingSpinnerWidget *ShowBusyIndicator(QWidget *widget);
// Stops and deletes the busy indicator, if there is one.
void HideBusyIndicator();
// The running busy indicator, or null (also null once its widget was destroyed).
WaitingSpinnerWidget *BusyIndicator();
