#pragma once

#include "features/islands/domain/island_membership_summary.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class CreateIslandForm;
class DefaultIslandOnboardingController;
class JoinIslandForm;
class OnboardingMessage;
class QAbstractButton;
class VantrelButton;
class ShareLinkQuickOpen;

// The first stop of a signed-in user without a default island ("/onboarding/default-island"):
// open a friend's share link, create an own island, or join one with a member invite code, and
// then enter that island. The typed texts live as long as the page.
class NoDefaultIslandPage final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<DefaultIslandOnboardingController> onboarding;
        // Enters the island of a write (the session and the island list learn it, the router goes there).
        std::function<void(const IslandWriteResult &)> enterIsland;
        // True once signed out.
        std::function<QCoro::Task<bool>()> signOut;
        // The signed-in user's id now, to drop a create finished for an account that left.
        std::function<QString()> currentUserId;
        std::function<void()> openProfile;
        // The preview of a friend's share code.
        std::function<void(const QString &code)> openShareCode;
    };

    explicit NoDefaultIslandPage(Dependencies dependencies, QWidget *parent = nullptr);

    [[nodiscard]] CreateIslandForm *createForm() const { return _createForm; }
    [[nodiscard]] JoinIslandForm *joinForm() const { return _joinForm; }
    [[nodiscard]] OnboardingMessage *message() const { return _message; }
    [[nodiscard]] ShareLinkQuickOpen *quickOpen() const { return _quickOpen; }
    [[nodiscard]] QAbstractButton *createSection() const { return _createSection; }
    [[nodiscard]] QAbstractButton *joinSection() const { return _joinSection; }
    [[nodiscard]] VantrelButton *signOutButton() const { return _signOut; }

private:
    void createIsland();
    void joinIsland();
    QCoro::Task<void> enterAfter(QCoro::Task<bool> write);
    QCoro::Task<void> signOut();
    void render();

    Dependencies _dependencies;
    ShareLinkQuickOpen *_quickOpen = nullptr;
    OnboardingMessage *_message = nullptr;
    QAbstractButton *_createSection = nullptr;
    QAbstractButton *_joinSection = nullptr;
    CreateIslandForm *_createForm = nullptr;
    JoinIslandForm *_joinForm = nullptr;
    VantrelButton *_signOut = nullptr;
    bool _signingOut = false;
    bool _failureAcknowledged = false; // the user edited a field since the shown failure
};
