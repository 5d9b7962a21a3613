/*
 * Server URL: the environment variable when non-empty, else the build-time default.
 */
#include "AppConfig.h"

namespace AppConfig
{

QString ServerUrl()
{
    const QString fromEnv = qEnvironmentVariable("DALVENKO_SERVER_URL");
    return fromEnv.isEmpty() ? QStringLiteral(DALVENKO_DEFAULT_SERVER_URL) : fromEnv;
}

} // namespace AppConfig
