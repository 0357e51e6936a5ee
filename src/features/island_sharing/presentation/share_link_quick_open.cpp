#include "features/island_sharing/presentation/share_link_quick_open.h"

#include "design/theme/vantrel_theme.h"
#include "features/island_sharing/domain/share_code.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ShareLinkQuickOpen::ShareLinkQuickOpen(Open onOpen, bool enabled, bool showIntro, QWidget *parent)
    : QWidget(parent), _onOpen(std::move(onOpen)), _enabled(enabled)
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showIntro) {
        auto *title = new QLabel(QStringLiteral("访问朋友的岛"), this);
        title->setFont(theme->font(theme->textTheme.titleMedium));
        layout->addWidget(title);
        auto *intro = new QLabel(QStringLiteral("粘贴朋友发来的完整链接，或输入 VANT 开头的短码。"), this);
        intro->setWordWrap(true);
        layout->addWidget(intro);
    }
    layout->addWidget(new QLabel(QStringLiteral("完整分享链接或短码"), this));
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("shareQuickOpenField"));
    _field->setPlaceholderText(QStringLiteral("VANT-XXXXXXXX"));
    _field->setEnabled(enabled);
    _field->setInputMethodHints(Qt::ImhPreferUppercase);
    layout->addWidget(_field);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("shareQuickOpenError"));
    QPalette palette = _error->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(theme->colorScheme.error));
    _error->setPalette(palette);
    _error->hide();
    layout->addWidget(_error);
    auto *helper = new QLabel(QStringLiteral("先查看岛屿，再确认是否以访客身份进入。"), this);
    helper->setWordWrap(true);
    layout->addWidget(helper);
    _button = new QPushButton(QStringLiteral("查看岛屿"), this);
    _button->setObjectName(QStringLiteral("shareQuickOpenButton"));
    _button->setEnabled(enabled);
    layout->addWidget(_button, 0, Qt::AlignLeft);

    connect(_field, &QLineEdit::textEdited, this, [this] {
        _error->clear();
        _error->hide();
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        if (_enabled)
            open();
    });
    connect(_button, &QPushButton::clicked, this, &ShareLinkQuickOpen::open);
}

QString ShareLinkQuickOpen::errorText() const
{
    return _error->text();
}

void ShareLinkQuickOpen::open()
{
    const auto code = shareCodeFromInput(_field->text());
    if (!code) {
        _error->setText(QStringLiteral("请输入有效的分享链接或访客分享短码。"));
        _error->show();
        return;
    }
    _error->clear();
    _error->hide();
    if (_onOpen)
        _onOpen(*code);
}
