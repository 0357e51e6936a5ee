#pragma once

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class PostShareOwnIslandPromptController;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Asks for the name and description of the user's own island and creates it through the prompt
// controller, which also makes it the default island. Stays open with the failure's message
// until a creation succeeds or the user cancels; while one runs every field and both actions are
// disabled and the dialog cannot be closed. Closes accepted with the new island's id.
class CreateOwnIslandDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CreateOwnIslandDialog(std::shared_ptr<PostShareOwnIslandPromptController> controller,
                                   QWidget *parent = nullptr);
    ~CreateOwnIslandDialog() override;

    [[nodiscard]] const std::optional<QString> &createdIslandId() const { return _createdIslandId; }
    [[nodiscard]] bool isCreating() const;
    // The shown failure's message, none while there is no failure.
    [[nodiscard]] std::optional<QString> failureMessage() const;

    [[nodiscard]] QLineEdit *nameField() const { return _name; }
    [[nodiscard]] QPlainTextEdit *descriptionField() const { return _description; }
    [[nodiscard]] QPushButton *createButton() const { return _create; }
    [[nodiscard]] QPushButton *cancelButton() const { return _cancel; }

    // Does nothing while a creation runs.
    QCoro::Task<void> create();

    void reject() override;

private:
    void sync();

    std::shared_ptr<PostShareOwnIslandPromptController> _controller;
    std::optional<QString> _createdIslandId;
    QLineEdit *_name = nullptr;
    QPlainTextEdit *_description = nullptr;
    QLabel *_failure = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_create = nullptr;
    QWidget *_spinner = nullptr; // over the create button while creating
};

// Shows the dialog window-modal over the context's window with the shared menu motion; the new
// island's id, or none when the dialog was cancelled or the context went away.
QCoro::Task<std::optional<QString>> showCreateOwnIslandDialog(
    QPointer<QWidget> context, std::shared_ptr<PostShareOwnIslandPromptController> controller);
