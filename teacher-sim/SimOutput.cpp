/*
 * Writes each line to stdout as UTF-8 and flushes at once, then keeps the text and emits its
 * index.
 */
#include "SimOutput.h"

#include <cstdio>

SimOutput::SimOutput(QObject *parent) : QObject(parent) {}

void SimOutput::line(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    m_lines.append(text);
    emit lineWritten(m_lines.size() - 1);
}
