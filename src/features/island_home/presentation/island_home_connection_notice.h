#pragma once

// The connection notice of one island's home, from the island's co-presence session (its failure
// code) and its snapshot recovery (its failure), kept on the HUD while the binding is held. Its
// "重新连接" restarts the co-presence session only while nothing moved meanwhile: the same
// account and session epoch, the same controller, the same failure, the same island and user.
//
//   _noticeBinding = bindIslandConnectionNotice(container, islandId, ready->hud());

#include "base/async/subscription.h"

#include <QString>

namespace providers {
class ProviderContainer;
}
class IslandHomeHud;

[[nodiscard]] async::Subscription bindIslandConnectionNotice(providers::ProviderContainer &container,
                                                             const QString &islandId, IslandHomeHud *hud);
