// Every event the simulator reports goes out as one flushed line on standard output. The lines
// are also kept, so `expect` can wait for one that has come or is still to come.
#pragma once

#include <QObject>
#include <QStringList>

class SimOutput : public QObject
{
    Q_OBJECT
public:
    explicit SimOutput(QObject *parent = nullptr);

    void line(const QString &text);
    const QStringList &lines() const { return m_lines; }

signals:
    void lineWritten(int index);

private:
    QStringList m_lines;
};
