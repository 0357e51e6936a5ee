#pragma once

#include "features/island_scene/authoring/domain/authoring_availability.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AuthoringContinuityController;

// What the authoring panel says of the operations in flight and of the quota left: the lines,
// with the buttons that settle an uncertain outcome, rebuilt from the controller on every change.

enum class AuthoringStatusAction { recover, retryCreate, cancelCreate, retryApply, refreshApplied, checkDecision,
                                   saveVersion };

struct AuthoringStatusButton {
    AuthoringStatusAction action = AuthoringStatusAction::recover;
    QString text;
    bool enabled = true;

    friend bool operator==(const AuthoringStatusButton &, const AuthoringStatusButton &) = default;
};

// One block of the status view: a text, or a row of buttons.
struct AuthoringStatusBlock {
    QString text;                         // empty for a row of buttons
    QList<AuthoringStatusButton> buttons; // empty for a text

    friend bool operator==(const AuthoringStatusBlock &, const AuthoringStatusBlock &) = default;
};

// Every block whose condition holds, top to bottom. The save-version button is offered with its
// label (enabled only with an action) once the apply is confirmed.
[[nodiscard]] QList<AuthoringStatusBlock> authoringOperationStatus(const AuthoringContinuityController &controller,
                                                                   const std::optional<QString> &saveVersionLabel,
                                                                   bool saveVersionAvailable);

// The collapsed line of the quota summary: "整岛入门 3/10", "本月 …", "局部今日 …".
[[nodiscard]] QStringList authoringQuotaCollapsed(const AuthoringAvailability &availability);
// The expanded lines: one per bucket with its numbers and reset time (local time), then the
// note on the UTC periods.
[[nodiscard]] QStringList authoringQuotaExpanded(const AuthoringAvailability &availability);
