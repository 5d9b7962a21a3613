// Pieces of the start-up sequence in main().
#pragma once

#include <QString>

class QCoreApplication;

// Loads the toolkit's translation for the system locale from <application dir>/translations and
// installs it; without one the interface keeps its source texts.
void LoadTranslator(QCoreApplication *application);

// The style sheet text of a resource, up to its first zero byte; empty if it cannot be read.
QString ReadStyleSheet(const QString &resourcePath);

inline const char *DefaultStyleSheetPath() { return ":/Teacher/Resources/default.qss"; }
