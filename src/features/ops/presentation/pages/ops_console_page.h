#pragma once

// OpsConsolePage: the page of "/ops". It takes the console role from the session: no role shows
// only the no-access message; a console role gets its positions behind the grouped navigation
// (14 for SUPER_ADMIN, 12 otherwise; positions of modules not given here are left out), with the
// console-wide banners above. A forbidden load replaces everything with the no-access message.

#include "base/async/subscription.h"
#include "features/ops/admin_ui/ops_navigation.h"
#include "features/ops/presentation/views/ops_navigation_layout.h"
#include "features/ops/presentation/views/ops_system_admins_panel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class OpsAiController;
class OpsAiFinancePanel;
class OpsConsoleController;
class QVBoxLayout;
class VantrelProgressLine;
class VantrelShell;
struct OpsConsoleState;

struct OpsConsolePageDependencies {
    // The console controller now; rebuilt by its provider when the principal or the role changes.
    std::function<std::shared_ptr<OpsConsoleController>()> controller;
    // Keeps the controller alive while held; calls back on each change or rebuild.
    std::function<async::Subscription(std::function<void()>)> watchController;
    // The signed-in user's console role text, none without one.
    std::function<std::optional<QString>()> role;
    std::function<async::Subscription(std::function<void()>)> watchSession;
    // The AI usage controller, read when its position is first shown.
    std::function<std::shared_ptr<OpsAiController>()> aiController;
    // Leaves the console (to the page below it, else the default island).
    std::function<void()> back;
    // The content of an operations module's position (the topology, the AI provider keys, the
    // agent) for a role; an empty content leaves the position out.
    std::function<OpsNavigationLayout::Content(int position, const OpsConsoleRole &role)> modulePosition;
    // The AI finance panel inside the AI usage position, with the usage panel's user selection;
    // none leaves it out.
    std::function<OpsAiFinancePanel *(QWidget *parent, std::function<void(const QString &userId)> selectUser)>
        aiFinancePanel;
    // The administrators panel's confirmation; its own dialog when empty.
    OpsSystemAdminsPanel::Confirm confirm;
};

class OpsConsolePage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 2000;

    explicit OpsConsolePage(OpsConsolePageDependencies dependencies, QWidget *parent = nullptr);
    ~OpsConsolePage() override;

    [[nodiscard]] OpsNavigationLayout *navigation() const { return _navigation; }
    [[nodiscard]] VantrelShell *shell() const { return _shell; }

private:
    void apply();
    void buildConsole(const OpsConsoleRole &role);
    void showMessage(const QString &message);
    void applyBanners(const OpsConsoleState &state);

    OpsConsolePageDependencies _dependencies;
    VantrelShell *_shell;
    QVBoxLayout *_column;
    QPointer<QWidget> _banners;
    VantrelProgressLine *_progress;
    QPointer<QWidget> _content;
    QPointer<OpsNavigationLayout> _navigation;
    std::shared_ptr<OpsConsoleController> _controller;
    std::optional<QString> _role;
    bool _consoleShown = false;
    // What each made position does with a new console state.
    QHash<int, std::function<void(const OpsConsoleState &)>> _appliers;
    async::Subscription _controllerWatch;
    async::Subscription _sessionWatch;
};
