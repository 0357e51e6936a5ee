#pragma once

#include "base/providers/provider.h"

#include <memory>

class OpsKeysController;
class OpsKeysRepository;

extern const providers::Provider<std::shared_ptr<OpsKeysRepository>> opsKeysRepositoryProvider;
// Disposed when unwatched; bound to the signed-in user while that user is a super administrator
// (none otherwise and during an authentication transition).
extern const providers::Provider<std::shared_ptr<OpsKeysController>> opsKeysControllerProvider;
