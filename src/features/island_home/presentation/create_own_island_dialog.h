#pragma once

#include "design/controls/vantrel_dialog.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class PostShareOwnIslandPromptController;
class QLineEdit;
class QPlainTextEdit;
class VantrelText;
class VantrelTextField;

// Asks for the name and description of the user's own island and creates it through the prompt
// controller, which also makes it the default island. Stays open with the failure's message
// until a creation succeeds or the user cancels; while one runs every field and both actions are
// disabled and the dialog cannot be closed. Closes accepted with the new island's id.
class CreateOwnIslandDialog final : public VantrelDialog {
    Q_OBJECT

public:
    explicit CreateOwnIslandDialog(std::shared_ptr<PostShareOwnIslandPromptController> controller,
                                   QWidget *parent = nullptr);
    ~CreateOwnIslandDialog() override;

    [[nodiscard]] const std::optional<QString> &createdIslandId() const { return _createdIslandId; }
    [[nodiscard]] bool isCreating() const;
    // The shown failure's message, none while there is no failure.
    [[nodiscard]] std::optional<QString> failureMessage() const;

    [[nodiscard]] QLineEdit *nameField() const;
    [[nodiscard]] QPlainTextEdit *descriptionField() const;
    [[nodiscard]] VantrelButton *createButton() const { return _create; }
    [[nodiscard]] VantrelButton *cancelButton() const { return _cancel; }

    // Does nothing while a creation runs.
    QCoro::Task<void> create();

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();

    std::shared_ptr<PostShareOwnIslandPromptController> _controller;
    std::optional<QString> _createdIslandId;
    VantrelTextField *_name = nullptr;
    VantrelTextField *_description = nullptr;
    VantrelText *_failure = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_create = nullptr;
};

// Shows the dialog window-modal over the context's window with the shared menu motion; the new
// island's id, or none when the dialog was cancelled or the context went away.
QCoro::Task<std::optional<QString>> showCreateOwnIslandDialog(
    QPointer<QWidget> context, std::shared_ptr<PostShareOwnIslandPromptController> controller);
