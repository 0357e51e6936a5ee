#include "features/content_rooms/presentation/link_composer_dialog.h"

#include "design/controls/dialog_answer.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/presentation/chat_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/async/shared_future.h"

LinkComposerDialog::LinkComposerDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("link-composer-dialog"));
    setWindowTitle(QStringLiteral("发送安全链接"));
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("发送安全链接"), this);
    QFont heading = title->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.2);
    heading.setBold(true);
    title->setFont(heading);
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("HTTPS 完整链接"), this));
    _url = new QLineEdit(QStringLiteral("https://"), this);
    _url->setObjectName(QStringLiteral("link-composer-url"));
    _url->addAction(chatIcon(ChatIcon::link, QColor(0x2C, 0x72, 0xB1), 18), QLineEdit::LeadingPosition);
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    column->addWidget(_url);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("link-composer-error"));
    _error->setStyleSheet(QStringLiteral("color: #B3261E;"));
    _error->hide();
    column->addWidget(_error);
    column->addWidget(new QLabel(QStringLiteral("说明（可选）"), this));
    _caption = new QLineEdit(this);
    _caption->setObjectName(QStringLiteral("link-composer-caption"));
    _caption->setMaxLength(240);
    column->addWidget(_caption);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    auto *send = new QPushButton(QStringLiteral("发送"), this);
    send->setObjectName(QStringLiteral("link-composer-send"));
    send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(send, &QPushButton::clicked, this, &LinkComposerDialog::submit);
    connect(_url, &QLineEdit::returnPressed, this, &LinkComposerDialog::submit);
    connect(_url, &QLineEdit::textEdited, this, [this] { _error->hide(); });
    _url->setFocus();
}

QString LinkComposerDialog::error() const
{
    return _error->isHidden() ? QString() : _error->text();
}

void LinkComposerDialog::submit()
{
    const QString text = _url->text().trimmed();
    const std::optional<QUrl> url = content_room_links::safeHttpsUrl(text);
    if (!url || text.size() > content_room_links::maxLinkLength) {
        _error->setText(QStringLiteral("请输入安全的 HTTPS 完整链接。"));
        _error->show();
        return;
    }
    const QString caption = _caption->text();
    _result = ComposedLink{caption.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(caption),
                           content_room_links::normalised(*url)};
    accept();
}

QCoro::Task<std::optional<ComposedLink>> showLinkComposerDialog(QWidget *context)
{
    auto *dialog = new LinkComposerDialog(context ? context->window() : nullptr);
    dialog->setModal(true);
    auto answering = openForAnswer(dialog, [dialog](int) { return dialog->result(); }, std::optional<ComposedLink>());
    auto result = co_await std::move(answering);
    co_return result;
}
