#pragma once

#include <QPointer>
#include <QWidget>

class ClientUpdateController;
class VantrelTransitionSwitcher;

// The page at "/" and the startup cover, shown while the update check, the auth flow and the
// session resolve. While the update check has failed or an update is required it shows the
// client-update gate in place of the wait, with its retry as the one way past; a change between
// the two slides vertically (260 ms in, 160 ms out). Keys: "startup-wait", "startup-update-gate".
class StartupResolverPage final : public QWidget {
    Q_OBJECT
public:
    explicit StartupResolverPage(ClientUpdateController *update, QWidget *parent = nullptr);

    [[nodiscard]] QString currentKey() const;
    [[nodiscard]] QWidget *currentContent() const;

private:
    void rebuild();

    QPointer<ClientUpdateController> _update;
    VantrelTransitionSwitcher *_switcher;
};
