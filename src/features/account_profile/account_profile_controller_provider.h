#pragma once

#include "base/providers/provider.h"
#include "features/account_profile/controllers/account_profile_controller.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace providers {
class Ref;
}

// Reads again, after a saved profile, the views of the features above this one that show the user
// (the island list; for a page of an island, its members, voice rooms and scene), for the page's
// island id ("" for none). The application puts them here (app/wiring); without it a save reads
// nothing else again.
using AccountProfileViewsRefresh = std::function<QCoro::Task<void>(QString islandId)>;
extern const providers::Provider<AccountProfileViewsRefresh> accountProfileViewsRefreshProvider;

// Builds the controller of one open profile page for the signed-in user; the key is the page's
// island id ("" for none). Throws StateError without a signed-in user.
[[nodiscard]] std::shared_ptr<AccountProfileController> createAccountProfileController(providers::Ref &ref,
                                                                                      const QString &islandId);

// One controller per open profile page, disposed when the page no longer watches it and rebuilt
// when the signed-in user changes (only then: other session changes keep the edit).
inline const auto accountProfileControllerProvider =
    providers::ProviderFamily<std::shared_ptr<AccountProfileController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createAccountProfileController(ref, islandId); },
        &AccountProfileController::changed, {.name = "accountProfileController", .autoDispose = true});
