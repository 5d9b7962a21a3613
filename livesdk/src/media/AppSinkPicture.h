// The next picture an appsink holds, as a QImage of its own: RGB32 (BGRx) samples only, and none
// larger than we send, whatever size the caps claim.
#pragma once

#include <QImage>

typedef struct _GstAppSink GstAppSink;

namespace ilive
{

constexpr int kMaxPictureWidth = 1920;
constexpr int kMaxPictureHeight = 1080;

// A null image when there is no sample or it does not hold the picture its caps describe.
QImage PullPicture(GstAppSink *appsink);

} // namespace ilive
