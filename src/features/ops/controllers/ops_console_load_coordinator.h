#pragma once

// The console's full load: the nine sections start together and each merges its result, or its
// own failure, into the state current when it arrives. A forbidden or unauthenticated failure
// of a blocking section turns the console forbidden or error once all have settled.

#include <qcoro/qcorotask.h>

#include <memory>

class OpsConsoleStore;
class OpsRepository;

class OpsConsoleLoadCoordinator final {
public:
    OpsConsoleLoadCoordinator(std::shared_ptr<OpsRepository> repository, std::shared_ptr<OpsConsoleStore> store);

    // Completes when every section has settled. A newer load overtakes this one: its results and
    // its final status are dropped. An error other than ApiFailure in a section leaves that
    // section as it was and is rethrown once the status has settled.
    QCoro::Task<void> load();

private:
    std::shared_ptr<OpsRepository> _repository;
    std::shared_ptr<OpsConsoleStore> _store;
};
