#pragma once

// The operations console's shared objects. The console and AI usage controllers stay alive when
// nobody watches them and are built anew, their state empty, whenever the signed-in user, the
// user's console role or the session epoch changes, so one account never sees another's console
// data. A new controller loads at once while the signed-in user has a console role.

#include "base/providers/provider.h"

#include <memory>

class OpsAiController;
class OpsAiRemoteDataSource;
class OpsAiRepository;
class OpsConsoleController;
class OpsRemoteDataSource;
class OpsRepository;

extern const providers::Provider<std::shared_ptr<OpsRemoteDataSource>> opsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<OpsRepository>> opsRepositoryProvider;
extern const providers::Provider<std::shared_ptr<OpsConsoleController>> opsConsoleControllerProvider;

extern const providers::Provider<std::shared_ptr<OpsAiRepository>> opsAiRepositoryProvider;
extern const providers::Provider<std::shared_ptr<OpsAiController>> opsAiControllerProvider;
