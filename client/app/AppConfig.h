// Built-in constants of the client; two environment variables override them for demos and tests.
#pragma once

#include <QString>

namespace AppConfig
{

// JSON-RPC URL of the application server (DALVENKO_SERVER_URL overrides the built-in one).
QString ServerUrl();

inline const char *AppType()
{
    return "tessary_win";
}
inline const char *Channel()
{
    return "PC";
}
inline const char *Version()
{
    return "1.0";
}

constexpr int SdkAppId = DALVENKO_SDK_APP_ID;
constexpr int SdkAccountType = DALVENKO_SDK_ACCOUNT_TYPE;

} // namespace AppConfig
