#pragma once

#include "base/async/subscription.h"
#include "features/island_sharing/domain/island_share_link.h"
#include "features/islands/controllers/my_islands_state.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MyIslandsController;
class QComboBox;
class QKeyEvent;
class QMouseEvent;
class QVBoxLayout;
class ShareConnectionStatusController;
class ShareLinkAcceptController;

enum class ShareLinkEntryMode { autoEnter, preview };

// The failure text of the share-link page.
[[nodiscard]] QString shareLinkFailureMessage(const std::optional<ApiFailure> &failure);
// The user's active membership of the shared island, when the island list is ready.
[[nodiscard]] std::optional<IslandMembershipSummary> activeMembershipForShareTarget(const MyIslandsState &myIslands,
                                                                                   const QString &targetIslandId);
// The user's other active islands that they own or administer, in list order.
[[nodiscard]] QList<IslandMembershipSummary> shareConnectSourceIslands(const MyIslandsState &myIslands,
                                                                      const QString &targetIslandId);

// The page of a friend's share code: "/join/:code" enters the island by itself, "/join/:code/preview"
// shows it and lets the user enter as a visitor, enter an island they already belong to, or
// connect one of their own islands to it.
class ShareLinkAcceptPage final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<ShareLinkAcceptController> accept;
        std::shared_ptr<ShareConnectionStatusController> connectionStatus; // preview mode
        std::shared_ptr<MyIslandsController> myIslands;                    // may be null
        std::function<void(const QString &location)> navigate;
        // After a successful accept, before the navigation: session, island list and map updates.
        std::function<void(const IslandShareAcceptResult &result)> entered;
        // Offers the own-island prompt for the island entered.
        std::function<void(const MyIslandsState &myIslands, const QString &islandId)> offerOwnIslandPrompt;
        std::function<void()> signOut; // none: no sign-out action
        // Joins as a member with the code taken as a member invite code (the two look alike, and a
        // member code typed into a share-link box lands here); none: no such offer.
        std::function<QCoro::Task<IslandWriteResult>(QString inviteCode)> joinAsMember;
        // Registrations that keep the controllers alive while the page is shown.
        std::vector<async::Subscription> keepAlive;
    };

    ShareLinkAcceptPage(QString shareCode, ShareLinkEntryMode mode, Dependencies dependencies, QWidget *parent = nullptr);
    ~ShareLinkAcceptPage() override;

    [[nodiscard]] const QString &shareCode() const { return _shareCode; }
    [[nodiscard]] ShareLinkEntryMode mode() const { return _mode; }

    QCoro::Task<void> acceptVisitor();
    QCoro::Task<void> connectSelected();
    QCoro::Task<void> joinAsMember();
    void enterExisting(const QString &islandId);
    void selectSourceIsland(const QString &islandId);
    // Back to the start ("/"), unless a write is under way: the cancel button, Escape and the
    // mouse's back button.
    void goBack();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *buildReady();
    QWidget *buildFailure();
    [[nodiscard]] bool busy() const;
    // The island's route, or the start when the service gave an id no route may carry.
    void navigateToIsland(const QString &islandId);
    void scheduleAutoEntry();
    void complete(const IslandShareAcceptResult &result);
    [[nodiscard]] MyIslandsState myIslandsState() const;

    QString _shareCode;
    ShareLinkEntryMode _mode;
    Dependencies _deps;
    std::optional<QString> _selectedSource;
    bool _autoEntryStarted = false;
    bool _joiningAsMember = false;
    std::optional<QString> _memberJoinFailure;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
