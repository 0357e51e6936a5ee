#pragma once

#include "core/network/api_failure.h"

#include <QHash>
#include <QObject>
#include <qcoro/qcorotask.h>
#include <QString>

#include <memory>
#include <optional>

class IslandSharingRepository;

enum class ShareConnectionStatus { idle, loading, ready, failure };

struct ShareConnectionStatusState final {
    ShareConnectionStatus status = ShareConnectionStatus::idle;
    std::optional<QString> sourceIslandId;
    std::optional<bool> connected; // ready
    std::optional<ApiFailure> failure;
};

// For one share code: whether a given island of the viewer is connected to the shared island,
// cached per (trimmed) source island id. Only the most recently asked island counts.
class ShareConnectionStatusController final : public QObject {
    Q_OBJECT

public:
    ShareConnectionStatusController(std::shared_ptr<IslandSharingRepository> repository, QString code);

    [[nodiscard]] const ShareConnectionStatusState &state() const { return _state; }

    QCoro::Task<void> load(QString sourceIslandId, bool force = false);
    void markConnected(const QString &sourceIslandId);
    void dispose();

signals:
    void changed();

private:
    void setState(ShareConnectionStatusState state);

    std::shared_ptr<IslandSharingRepository> _repository;
    QString _code;
    ShareConnectionStatusState _state;
    bool _disposed = false;
    QHash<QString, bool> _cache;
    quint64 _generation = 0;
};
