#pragma once

#include "features/reports/domain/reports_repository.h"

#include <QDialog>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class ReportFeedbackController;

// Free-text feedback about an island. Closes after a successful submit, with the message bar
// "反馈已提交"; on a failure it stays open with the failure's message under the field.
class ReportFeedbackDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int maximumLength = 1000;

    ReportFeedbackDialog(QString islandId, std::shared_ptr<ReportFeedbackController> controller, QWidget *parent = nullptr);

    QCoro::Task<void> submit();

private:
    void apply();

    QString _islandId;
    std::shared_ptr<ReportFeedbackController> _controller;
    QPlainTextEdit *_text = nullptr;
    QLabel *_counter = nullptr;
    QLabel *_error = nullptr;
    QLabel *_submitted = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_submit = nullptr;
};

// A report about one chat message or music track: a category and a short reason, never the
// content itself.
class ReportTargetDialog final : public QDialog {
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

private:
    void apply();

    Target _target;
    std::shared_ptr<ReportFeedbackController> _controller;
    QListWidget *_categories = nullptr;
    QPlainTextEdit *_reason = nullptr;
    QLabel *_counter = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_submit = nullptr;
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
