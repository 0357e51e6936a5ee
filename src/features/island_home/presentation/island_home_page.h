#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The ways out of an island that this build cannot show.
struct IslandHomeActions {
    // Signs the user out; true once signed out (the router then leaves the island).
    std::function<QCoro::Task<bool>()> signOut;
    std::function<void()> openDiagnostics;
};

// The page of one island. This build has no island scene yet: the page says so, in place of an
// endless loading card, and offers sign-out, help and diagnostics. It calls `onUnavailable` once
// it is on screen, so the startup cover gives way to it; `onFirstFrame` is kept for the scene.
class IslandHomePage final : public QWidget {
    Q_OBJECT
public:
    IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                   std::function<void()> onFirstFrame, std::function<void()> onUnavailable,
                   IslandHomeActions actions = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const std::optional<IslandArrivalIntent> &arrivalIntent() const { return _arrivalIntent; }

    [[nodiscard]] QPushButton *signOutButton() const { return _signOut; }
    [[nodiscard]] QPushButton *helpButton() const { return _help; }
    [[nodiscard]] QPushButton *diagnosticsButton() const { return _diagnostics; }
    [[nodiscard]] QLabel *helpText() const { return _helpText; }
    [[nodiscard]] QLabel *statusText() const { return _status; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> signOut();

    QString _islandId;
    std::optional<IslandArrivalIntent> _arrivalIntent;
    std::function<void()> _onFirstFrame;
    std::function<void()> _onUnavailable;
    IslandHomeActions _actions;
    bool _reported = false;
    QPushButton *_signOut = nullptr;
    QPushButton *_help = nullptr;
    QPushButton *_diagnostics = nullptr;
    QLabel *_helpText = nullptr;
    QLabel *_status = nullptr;
};
