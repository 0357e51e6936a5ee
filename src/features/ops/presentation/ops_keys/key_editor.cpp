/*
 * Asks for a new key and a reason in a dialog and hands both back as one KeyEditValue; sending
 * them on is left to the caller. The save click trims both texts and either shows one shared
 * message or puts them into a holder shared with the coroutine and accepts. The coroutine reads
 * that holder after the close.
 */
#include "features/ops/presentation/ops_keys/key_editor.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kWidth = 420;
// Compared with the trimmed text: 15 characters with a space at each end make 17 typed, yet are
// refused.
constexpr int kShortestKey = 16;

} // namespace

QCoro::Task<std::optional<KeyEditValue>> editOpsKey(QWidget *context, OpsKeyItem item)
{
    auto *dialog = new OpsDialog(QStringLiteral("更换") + item.label + QStringLiteral(" Key"),
                                 QStringLiteral("ops-key-editor"), kWidth, context ? context->window() : nullptr);
    const auto theme = VantrelTheme::of(dialog);
    dialog->body()->addWidget(opsText(
        QStringLiteral("从供应商取得Key后在这里输入。只做免费认证检查，成功后加密保存；不会创建新的供应商Key。"),
        theme->textTheme.bodyMedium, dialog));
    auto *key = new OpsTextField(QStringLiteral("新 API Key"), QStringLiteral("ops-key-input"), dialog);
    QLineEdit *keyEdit = key->edit();
    keyEdit->setPlaceholderText(QStringLiteral("不会回显或保存到浏览器存储"));
    keyEdit->setEchoMode(QLineEdit::Password);
    // Appended, because setStyleSheet() replaces the sheet the field already has. 8226 is the code
    // point of the bullet drawn for each character.
    keyEdit->setStyleSheet(keyEdit->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // Replaces the whole set of hints, including the hidden-text hint that the password echo mode
    // sets, so that one is listed again.
    keyEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                 | Qt::ImhNoAutoUppercase);
    keyEdit->setContextMenuPolicy(Qt::NoContextMenu); // no copying the typed key out
    // Every way out (the buttons, Escape, a click outside, the window's close) ends in finished.
    QObject::connect(dialog, &QDialog::finished, keyEdit, [keyEdit] { keyEdit->clear(); });
    dialog->body()->addWidget(key);
    auto *reason = new OpsTextField(QStringLiteral("变更原因"), QStringLiteral("ops-key-reason"), dialog);
    dialog->body()->addWidget(reason);
    VantrelTextStyle errorStyle = theme->textTheme.bodyMedium;
    errorStyle.color = theme->colorScheme.error;
    QLabel *error = opsText(QString(), errorStyle, dialog);
    error->setObjectName(QStringLiteral("ops-key-editor-error"));
    error->hide();
    dialog->body()->addWidget(error);
    dialog->addAction(QStringLiteral("取消"), OpsButtonKind::text, QDialog::Rejected)
        ->setObjectName(QStringLiteral("ops-key-editor-cancel"));
    VantrelButton *save = dialog->addAction(QStringLiteral("验证并保存"), OpsButtonKind::filled, std::nullopt);
    save->setObjectName(QStringLiteral("ops-key-editor-save"));
    // Taken as the dialog accepts: it is deleted once it closes.
    auto value = std::make_shared<std::optional<KeyEditValue>>();
    QObject::connect(save, &QAbstractButton::clicked, dialog, [dialog, keyEdit, reason, error, value] {
        const QString typedKey = keyEdit->text().trimmed();
        const QString typedReason = reason->text().trimmed();
        // A short key and a missing reason share one message; both inputs keep their text for
        // another try.
        if (typedKey.size() < kShortestKey || typedReason.isEmpty()) {
            error->setText(QStringLiteral("请输入有效Key和变更原因"));
            error->show();
            return;
        }
        // typedKey is already a copy, so the value below is not affected.
        keyEdit->clear();
        *value = KeyEditValue{typedKey, typedReason};
        dialog->accept();
    });
    const int result = co_await openForResult(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    // Set by the save click before accept(), so an accepted edit carries both texts.
    co_return *value;
}
