#pragma once

// Asks for the password of a protected voice room and tries it with the opener's enter function;
// stays open with a message until entering succeeds or the user gives up. Closes accepted after a
// successful entry; every other ending counts as not entered.

#include "design/controls/vantrel_dialog.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class VantrelTextField;

class VoiceRoomPasswordDialog final : public VantrelDialog {
    Q_OBJECT

public:
    using Enter = std::function<QCoro::Task<bool>(QString password)>;
    using FailureMessage = std::function<std::optional<QString>()>;

    VoiceRoomPasswordDialog(QString title, Enter enter, FailureMessage failureMessage = {}, QWidget *parent = nullptr);

    [[nodiscard]] bool isSubmitting() const { return _submitting; }
    [[nodiscard]] std::optional<QString> error() const;
    // Does nothing while a submission runs.
    QCoro::Task<void> submit();

private:
    void setSubmitting(bool submitting);
    void showError(std::optional<QString> message);

    Enter _enter;
    FailureMessage _failureMessage;
    bool _submitting = false;
    bool _closed = false;
    VantrelTextField *_password = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_submit = nullptr;
};
