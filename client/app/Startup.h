// Pieces of the start-up sequence in main().
#pragma once

#include <QString>

class QCoreApplication;

// Loads the toolkit's translation for the system locale from <application dir>/translations and
// installs it; without one the interface keeps its source texts.
void LoadTranslator(QCoreApplication *application);

// The style sheet text of a resource, up to its first zero byte; empty if it cannot be read.
QString ReadStyleSheet(const QString &resourcePath);

// Qt loads its OpenGL integration (the GL libraries and a driver) for the first window unless told
// not to. The client draws every window without OpenGL, and the loading costs about 100 ms and
// 12 MB of private memory at start-up. KeepGlIntegrationOut goes before making the application
// object and returns whether it told Qt so; RestoreGlIntegration right after has Qt settle the
// question at once and gives child processes (the installer) the environment the client found.
bool KeepGlIntegrationOut();
void RestoreGlIntegration(bool keptOut);

inline const char *DefaultStyleSheetPath()
{
    return ":/Teacher/Resources/default.qss";
}
