#pragma once

#include "base/providers/provider.h"
#include "features/screen_sharing/controllers/screen_share_state.h"

#include <QString>

#include <memory>

class ScreenDeviceIdentity;
class ScreenShareController;
class ScreenShareDiagnosticsStore;

// The island's screening situation of the signed-in user, from the session identity, the voice
// rooms and the members of the island.
extern const providers::ProviderFamily<ScreenShareContext, QString> screenShareContextProvider;

// The per-user device id in the preferences.
extern const providers::Provider<std::shared_ptr<ScreenDeviceIdentity>> screenDeviceIdentityProvider;

// The record of the last attempts, for the life of the application (the diagnostics page reads it
// through the diagnostics' own provider, which the application fills with this one).
extern const providers::Provider<std::shared_ptr<ScreenShareDiagnosticsStore>> screenShareDiagnosticsStoreProvider;

// The island's screen sharing, which the island home watches; disposed when nothing watches it.
extern const providers::ProviderFamily<std::shared_ptr<ScreenShareController>, QString> screenShareControllerProvider;
