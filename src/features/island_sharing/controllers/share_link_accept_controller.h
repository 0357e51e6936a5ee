#pragma once

#include "core/network/api_failure.h"
#include "features/island_sharing/domain/island_share_link.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class IslandSharingRepository;

enum class ShareLinkAcceptStatus { loading, ready, accepting, success, offline, unauthenticated, forbidden, validation, error };

struct ShareLinkAcceptState final {
    ShareLinkAcceptStatus status = ShareLinkAcceptStatus::loading;
    std::optional<IslandShareLinkPreview> preview; // ready and accepting
    std::optional<IslandShareAcceptResult> result; // success
    std::optional<ApiFailure> failure;             // the five failure statuses
};

// The visitor side of one share code: its preview, then an accept as a visitor or by connecting
// one of the viewer's islands.
class ShareLinkAcceptController final : public QObject {
    Q_OBJECT

public:
    ShareLinkAcceptController(QString code, std::shared_ptr<IslandSharingRepository> repository);

    [[nodiscard]] const ShareLinkAcceptState &state() const { return _state; }
    [[nodiscard]] const QString &code() const { return _code; }

    // (Re)reads the preview, from the loading state.
    QCoro::Task<void> load();
    // None without a preview (nothing is sent) or on a failure.
    QCoro::Task<std::optional<IslandShareAcceptResult>> acceptVisitor();
    QCoro::Task<std::optional<IslandShareAcceptResult>> connect(QString sourceIslandId);
    void dispose() { _disposed = true; ++_generation; }

signals:
    void changed();

private:
    QCoro::Task<std::optional<IslandShareAcceptResult>> accept(IslandShareMode mode, std::optional<QString> sourceIslandId);
    void setState(ShareLinkAcceptState state);

    QString _code;
    std::shared_ptr<IslandSharingRepository> _repository;
    ShareLinkAcceptState _state;
    bool _disposed = false;
    quint64 _generation = 0;
};
