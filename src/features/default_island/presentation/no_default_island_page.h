#pragma once

#include "features/islands/domain/island_membership_summary.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class DefaultIslandOnboardingController;
class QLabel;
class QLineEdit;
class QPushButton;

// The first stop of a signed-in user without a default island: create an island of one's own
// (the name as typed, an optional description) and enter it, or sign out.
class NoDefaultIslandPage final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<DefaultIslandOnboardingController> onboarding;
        // Enters the created island (the session learns it, the router goes there).
        std::function<void(const IslandWriteResult &)> enterIsland;
        // True once signed out.
        std::function<QCoro::Task<bool>()> signOut;
        // The signed-in user's id now, to drop a create finished for an account that left.
        std::function<QString()> currentUserId;
    };

    explicit NoDefaultIslandPage(Dependencies dependencies, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *nameField() const { return _name; }
    [[nodiscard]] QLineEdit *descriptionField() const { return _description; }
    [[nodiscard]] QPushButton *createButton() const { return _create; }
    [[nodiscard]] QPushButton *signOutButton() const { return _signOut; }
    [[nodiscard]] QLabel *messageText() const { return _message; }

private:
    QCoro::Task<void> createIsland();
    QCoro::Task<void> signOut();
    void render();

    Dependencies _dependencies;
    QLineEdit *_name = nullptr;
    QLineEdit *_description = nullptr;
    QPushButton *_create = nullptr;
    QPushButton *_signOut = nullptr;
    QLabel *_message = nullptr;
    bool _signingOut = false;
};
