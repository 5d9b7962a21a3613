// Moving test pictures of the virtual camera and the virtual screen. Drawn without fonts
// (a small built-in bitmap font), so they work on any thread and without a GUI application.
#pragma once

#include <QImage>
#include <QString>

namespace ilive
{

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr int kCameraIntervalMs = 66; // about 15 frames per second
constexpr int kScreenWidth = 960;
constexpr int kScreenHeight = 540;
constexpr int kScreenIntervalMs = 100;

// ILIVE_SLOW_VIDEO=1: quarter-size pictures a few times a second, for runs under a race checker,
// where full video would not keep up.
int cameraIntervalMs();
int screenIntervalMs();

QImage cameraPattern(const QString &userId, quint64 frameNo);
QImage screenPattern(const QString &userId, quint64 frameNo);

// Draws text in the bitmap font (digits, Latin letters, a few signs) with its top-left at x, y.
void drawBitmapText(QImage &image, int x, int y, const QString &text, int scale, QRgb colour);

} // namespace ilive
