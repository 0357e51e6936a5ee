#pragma once

#include "base/providers/provider.h"

#include <memory>

class AiFinanceController;
class AiFinanceRepository;

extern const providers::Provider<std::shared_ptr<AiFinanceRepository>> aiFinanceRepositoryProvider;
// Disposed when unwatched; bound to the signed-in console identity (none during an
// authentication transition).
extern const providers::Provider<std::shared_ptr<AiFinanceController>> aiFinanceControllerProvider;
