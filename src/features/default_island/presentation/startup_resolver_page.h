#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class AuthFlowController;
class ClientUpdateController;
class SessionController;
class VantrelEntryBackdrop;
class VantrelTransitionSwitcher;

// The page at "/" and the startup cover, shown while the update check, the auth flow and the
// session resolve. It waits quietly in the normal cases; a failed or required update shows the
// client-update gate; a session that cannot go on (offline, expired, forbidden, banned, an
// error) shows a panel with its message, its request id and a way out: resolve again or sign
// out. A change of content slides vertically (260 ms in, 160 ms out). Its content is made when
// it is first shown: the page the router keeps at "/" under the cover never is.
class StartupResolverPage final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        ClientUpdateController *update = nullptr;
        std::shared_ptr<SessionController> session;   // null: the session is not shown
        std::shared_ptr<AuthFlowController> authFlow; // null: no sign-out
    };

    explicit StartupResolverPage(Dependencies dependencies, QWidget *parent = nullptr);
    // The update gate and the wait only.
    explicit StartupResolverPage(ClientUpdateController *update, QWidget *parent = nullptr);

    // "startup-update-gate", a wait ("initial-island-journey", "startup-resolver-no-session",
    // "startup-resolver-no-default-island", "startup-wait") or a panel ("startup-resolver-offline",
    // "-unauthenticated", "-forbidden", "-banned", "-error").
    [[nodiscard]] QString currentKey() const;
    [[nodiscard]] QWidget *currentContent() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ensureBuilt();
    void rebuild();
    [[nodiscard]] QString keyNow() const;
    [[nodiscard]] QWidget *buildPanel(const QString &key) const;
    void refreshPanelActions();
    void refreshPanelTexts();
    [[nodiscard]] bool showsProgress() const;

    QPointer<ClientUpdateController> _update;
    std::shared_ptr<SessionController> _session;
    std::shared_ptr<AuthFlowController> _authFlow;
    VantrelTransitionSwitcher *_switcher = nullptr;
    VantrelEntryBackdrop *_backdrop = nullptr;
};
