// Our SDK's own addition to the interface, for the teacher simulator, demos and tests: what a
// virtual speaker measures of the sound it receives.
#pragma once

#include "ilive.h"

namespace ilive
{

struct HeardSound {
    double levelDbfs;   // RMS after the speaker's volume; -120 for silence
    double frequencyHz; // dominant frequency; 0 for silence
};

// What the speaker received from userId ("" for the loudest member) over the last 170 ms.
// Virtual microphone N sends a sine of N x 440 Hz at -20 dBFS.
ILIVE_API HeardSound heardSound(const char *userId);

} // namespace ilive
