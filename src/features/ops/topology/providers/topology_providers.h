#pragma once

// The topology's shared objects: the repository over the API client and the token store, and
// the controller, alive while a view watches it and keyed to the signed-in console account and
// role (every change, sign-out and auth transition empties it).

#include "base/providers/provider.h"

#include <memory>

class TopologyController;
class TopologyRepository;

extern const providers::Provider<std::shared_ptr<TopologyRepository>> topologyRepositoryProvider;
extern const providers::Provider<std::shared_ptr<TopologyController>> topologyControllerProvider;
