#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandSwitcherController;
struct IslandMembershipSummary;
class ManualRefreshButton;
class MyIslandsController;
class QHBoxLayout;
class QVBoxLayout;

// The island home's "我的岛" panel: the user's islands grouped by role, opening another island,
// making one the default island, creating an own island, further archipelago pages, a friend's
// share link and the settings.
class MyIslandsPanel final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        QString islandId; // the island being shown
        std::function<void(const QString &islandId)> onIslandSelected;
        std::shared_ptr<MyIslandsController> myIslands;
        std::shared_ptr<IslandSwitcherController> switcher;           // may be null
        std::function<void()> openSettings;                           // may be empty
        std::function<void(const QString &code)> onOpenShareCode;     // the preview route of the code
        // The create-own-island flow: the new island's id, or none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> createOwnIsland;
        // Shown inside a HUD panel frame that has the title and the glass already.
        bool embedded = false;
    };

    explicit MyIslandsPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~MyIslandsPanel() override;

    // "12 个岛 · 默认岛 64.5 · 3 条已连接".
    [[nodiscard]] QString archipelagoSummaryText() const;
    QCoro::Task<void> createOwnIsland();

private:
    void rebuild();
    QWidget *buildBody();
    QWidget *buildLine(const IslandMembershipSummary &entry, QWidget *parent);

    Dependencies _deps;
    QHBoxLayout *_header = nullptr;
    QPointer<ManualRefreshButton> _refresh;
    bool _refreshHasAction = false;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
