#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// How an island page reports to the startup cover that its first frame has painted, or that it
// cannot show a scene. The cover's host owns one scope and places it above the routed content;
// the island page finds it with maybeOf() and listens to changed(), which fires only when the
// journey's user or generation changes.
class IslandEntryFrameScope final : public QObject {
    Q_OBJECT
public:
    // (user id, island id, generation, unavailable)
    using Receiver = std::function<void(const QString &, const QString &, quint64, bool)>;

    // `catchUp` brings the journey up to date with the current route before a page binds: the
    // router view builds the new page before the cover's host hears of the navigation.
    explicit IslandEntryFrameScope(Receiver receiver, std::function<void()> catchUp = {}, QObject *parent = nullptr);

    // The scope of the nearest ancestor that carries one; none without a cover above.
    [[nodiscard]] static IslandEntryFrameScope *maybeOf(const QWidget *widget);
    // Makes `widget` carry this scope for its descendants.
    void attachTo(QWidget *widget);

    [[nodiscard]] const std::optional<QString> &userId() const { return _userId; }
    [[nodiscard]] quint64 generation() const { return _generation; }

    // A callback bound to the generation of the journey to the current route (caught up first),
    // or an empty function when `userId` is none or not the journey's user. Called while the page
    // is built, so that a report of a page built for an earlier journey is rejected.
    [[nodiscard]] std::function<void()> bind(const std::optional<QString> &userId, const QString &islandId,
                                             bool unavailable = false) const;

    void setJourney(std::optional<QString> userId, quint64 generation);

signals:
    void changed();

private:
    Receiver _receiver;
    std::function<void()> _catchUp;
    std::optional<QString> _userId;
    quint64 _generation = 0;
};
