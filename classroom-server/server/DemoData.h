// The demo school: one teacher, three students, three classes and lives in every state.
#pragma once

#include "StoreResult.h"

class Store;

namespace demo
{

// Ids that scripts rely on.
inline constexpr const char *kOnAirLiveId = "7001";
inline constexpr qint64 kOnAirAvRoomId = 200001;
inline constexpr const char *kPassword = "demo123";

// Fills an empty store in one transaction, so an interrupted load leaves nothing behind; times
// are placed around nowMs so the lobby shows sensible dates.
StoreStatus load(Store &store, qint64 nowMs);

} // namespace demo
