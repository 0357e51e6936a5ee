#pragma once

// The operations agent's shared objects. The repository lives as long as the API client and the
// token store; the controller lives while a view watches it, bound to the signed-in console
// account (see ops_module_account.h): every change of account, role or auth transition empties it.

#include "base/providers/provider.h"

#include <memory>

class AgentController;
class AgentRepository;

extern const providers::Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider;
extern const providers::Provider<std::shared_ptr<AgentController>> agentControllerProvider;
