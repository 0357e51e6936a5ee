/*
 * Collects a link and an optional caption, and hands them back as a ComposedLink once the link
 * passes the https check. The send button and Enter in either field all lead to submit(), which
 * either marks the URL field and leaves the dialog open, or stores _result and accepts.
 * showLinkComposerDialog() wraps this in a coroutine that resumes with _result when the dialog
 * closes.
 */
#include "features/content_rooms/presentation/link_composer_dialog.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_text_field.h"
#include "features/content_rooms/domain/content_room_links.h"

#include <QLineEdit>
#include <QVBoxLayout>

LinkComposerDialog::LinkComposerDialog(QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("发送安全链接"), .key = QStringLiteral("link-composer-dialog"), .width = 420},
                    parent)
{
    _url = new VantrelTextField({.label = QStringLiteral("HTTPS 完整链接"),
                                 .icon = VantrelIcon::link,
                                 .key = QStringLiteral("link-composer-url")},
                                card());
    _url->setText(QStringLiteral("https://"));
    _url->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    bodyLayout()->addWidget(_url);
    _caption = new VantrelTextField({.label = QStringLiteral("说明（可选）"),
                                     .icon = VantrelIcon::notes,
                                     .key = QStringLiteral("link-composer-caption"),
                                     .maximumLength = captionLength},
                                    card());
    bodyLayout()->addWidget(_caption);
    auto *cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("link-composer-cancel")});
    auto *send = addAction({.text = QStringLiteral("发送"), .kind = VantrelButton::Kind::primary, .icon = VantrelIcon::send,
                            .key = QStringLiteral("link-composer-send")});
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(send, &QAbstractButton::clicked, this, &LinkComposerDialog::submit);
    connect(_url->lineEdit(), &QLineEdit::returnPressed, this, &LinkComposerDialog::submit);
    connect(_caption->lineEdit(), &QLineEdit::returnPressed, this, &LinkComposerDialog::submit);
    _url->lineEdit()->setFocus();
}

QLineEdit *LinkComposerDialog::urlField() const
{
    return _url->lineEdit();
}

QLineEdit *LinkComposerDialog::captionField() const
{
    return _caption->lineEdit();
}

QString LinkComposerDialog::error() const
{
    return _url->error();
}

void LinkComposerDialog::submit()
{
    // Surrounding spaces from a paste are cut first, so they count neither in the parse nor
    // towards the length limit.
    const QString text = _url->text().trimmed();
    const std::optional<QUrl> url = content_room_links::safeHttpsUrl(text);
    if (!url || text.size() > content_room_links::maxLinkLength) {
        _url->setError(QStringLiteral("请输入安全的 HTTPS 完整链接。"));
        return;
    }
    // A caption of spaces alone counts as none, while any other is kept as typed: "  " gives
    // nullopt, " hi " stays " hi ".
    const QString caption = _caption->text();
    _result = ComposedLink{caption.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(caption),
                           content_room_links::normalised(*url)};
    // Must follow the assignment to _result, because closing the dialog is what makes
    // showLinkComposerDialog() read it.
    accept();
}

QCoro::Task<std::optional<ComposedLink>> showLinkComposerDialog(QWidget *context)
{
    auto *dialog = new LinkComposerDialog(context ? context->window() : nullptr);
    dialog->setModal(true);
    // result() here is the dialog's own optional, which hides QDialog's integer result. Cancelling
    // leaves it unset, so the caller gets none.
    auto answering = openForAnswer(dialog, [dialog](int) { return dialog->result(); }, std::optional<ComposedLink>());
    auto result = co_await std::move(answering);
    co_return result;
}
