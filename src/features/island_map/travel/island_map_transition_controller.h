#pragma once

// The state of leaving an island for the archipelago map: the island view's own zoom (1 to 3)
// and pan while idle, and the zoom-out below the island's normal size that departs once the map
// is ready and the scale reaches 0.68. Every asynchronous step compares `generation`.

#include <QObject>
#include <QPointF>
#include <QString>

#include <optional>

enum class IslandMapTransitionPhase { idle, prefetching, exploring, armed, committing, navigating, failed, recovering };

struct IslandMapTransitionState {
    IslandMapTransitionPhase phase = IslandMapTransitionPhase::idle;
    double localScale = 1;
    QPointF localOffset;
    double transitionScale = 1;
    bool mapReady = false;
    std::optional<QString> failureMessage;
    quint64 generation = 0;
};

class IslandMapTransitionController final : public QObject {
    Q_OBJECT
public:
    static constexpr double armScale = 0.68;

    [[nodiscard]] const IslandMapTransitionState &state() const { return _state; }

    void reset(QPointF localOffset, double localScale);
    void resetTransition() { reset(_state.localOffset, _state.localScale); }
    void setLocalScale(double scale);
    void setLocalOffset(QPointF offset);
    quint64 beginPrefetch();
    void beginExploring();
    void setExplorationScale(double scale);
    void setMapReady();
    bool beginCommit();
    bool beginButtonCommit();
    void markNavigating();
    void setAnimationScale(double scale);
    void fail(const QString &message);
    void recover(const QString &message);
    void dispose() { _disposed = true; }

signals:
    void changed();

private:
    void setState(IslandMapTransitionState state);

    IslandMapTransitionState _state;
    bool _disposed = false;
};
