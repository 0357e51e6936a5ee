#pragma once

// DeveloperStatusController: reads the developer status once per refresh(): loading, then ready
// with the status, offline or error with the ApiFailure. Other errors are not caught. After the
// controller is gone nothing is stored.

#include "core/network/api_failure.h"
#include "features/developer_status/domain/developer_status.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class DeveloperStatusRepository;

enum class DeveloperStatusLoadStatus { loading, ready, offline, error };

struct DeveloperStatusControllerState final {
    DeveloperStatusLoadStatus status = DeveloperStatusLoadStatus::loading;
    std::optional<DeveloperStatus> developerStatus; // only when ready
    std::optional<ApiFailure> failure;              // only when offline or error
};

class DeveloperStatusController final : public QObject {
    Q_OBJECT

public:
    explicit DeveloperStatusController(std::shared_ptr<DeveloperStatusRepository> repository);

    [[nodiscard]] const DeveloperStatusControllerState &state() const { return _state; }
    QCoro::Task<void> refresh();

signals:
    void changed();

private:
    void setState(DeveloperStatusControllerState state);

    std::shared_ptr<DeveloperStatusRepository> _repository;
    DeveloperStatusControllerState _state;
    quint64 _generation = 0;
};
