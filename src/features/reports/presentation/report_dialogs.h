#pragma once

#include "design/controls/vantrel_dialog.h"
#include "features/reports/domain/reports_repository.h"

#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QPlainTextEdit;
class ReportFeedbackController;
class VantrelListRow;
class VantrelText;
class VantrelTextField;

// Free-text feedback about an island. Closes after a successful submit, with the message bar
// "反馈已提交"; on a failure it stays open with the failure's message under the field.
class ReportFeedbackDialog final : public VantrelDialog {
    Q_OBJECT

public:
    static constexpr int maximumLength = 1000;

    ReportFeedbackDialog(QString islandId, std::shared_ptr<ReportFeedbackController> controller, QWidget *parent = nullptr);

    QCoro::Task<void> submit();
    [[nodiscard]] QPlainTextEdit *textField() const;
    // The failure under the field; empty when none shows.
    [[nodiscard]] QString error() const;

private:
    void apply();

    QString _islandId;
    std::shared_ptr<ReportFeedbackController> _controller;
    VantrelTextField *_text = nullptr;
    VantrelText *_submitted = nullptr;
    VantrelButton *_close = nullptr;
    VantrelButton *_submit = nullptr;
};

// A report about one chat message or music track: a category and a short reason, never the
// content itself.
class ReportTargetDialog final : public VantrelDialog {
    Q_OBJECT

public:
    struct Target {
        QString islandId;
        ReportTargetType type = ReportTargetType::textChatMessage;
        QString id;
        QString label; // "这条消息", "这首音乐"
    };

    ReportTargetDialog(Target target, std::shared_ptr<ReportFeedbackController> controller, QWidget *parent = nullptr);

    QCoro::Task<void> submit();
    [[nodiscard]] ReportCategory category() const { return _category; }
    // Chooses a category as a press on its row does.
    void chooseCategory(ReportCategory category);
    [[nodiscard]] QPlainTextEdit *reasonField() const;
    [[nodiscard]] QString error() const;

private:
    void apply();

    Target _target;
    std::shared_ptr<ReportFeedbackController> _controller;
    ReportCategory _category = ReportCategory::safety;
    std::vector<std::pair<ReportCategory, VantrelListRow *>> _categories;
    VantrelTextField *_reason = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_submit = nullptr;
};

// Resets the controller, shows the content-report dialog and completes when it closes.
QCoro::Task<void> showReportTargetDialog(QWidget *context, ReportTargetDialog::Target target,
                                         std::shared_ptr<ReportFeedbackController> controller);

// The HUD's "反馈" button: resets the controller and opens the feedback dialog.
class ReportFeedbackButton final : public QPushButton {
    Q_OBJECT

public:
    ReportFeedbackButton(QString islandId, std::shared_ptr<ReportFeedbackController> controller, QWidget *parent = nullptr);

    // The open dialog, if any.
    [[nodiscard]] ReportFeedbackDialog *dialog() const { return _dialog; }

private:
    QString _islandId;
    std::shared_ptr<ReportFeedbackController> _controller;
    QPointer<ReportFeedbackDialog> _dialog;
};
