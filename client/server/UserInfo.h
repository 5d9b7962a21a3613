// The signed-in user: the whole user.login result, kept for the rest of the run.
#pragma once

#include <QVariantMap>

// Empty until the first successful sign-in; read by key with a default, e.g. UserInfo().value("ak").
QVariantMap &UserInfo();
