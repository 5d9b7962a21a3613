/*
 * A function-local static map, created on first use and shared by every caller for the rest of the
 * run.
 */
#include "UserInfo.h"

QVariantMap &UserInfo()
{
    static QVariantMap info;
    return info;
}
