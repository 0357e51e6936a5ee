/*
 * Offers a text field and a button that turn a pasted share link or short code into a code and
 * hand it to the owner's callback. Return and the button both lead to open(), which either shows
 * an error at the field or passes the code on. Nothing here contacts a service, so an accepted
 * input says nothing about whether the island exists.
 */
#include "features/island_sharing/presentation/share_link_quick_open.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/controls/vantrel_text_field.h"
#include "features/island_sharing/domain/share_code.h"

#include <QLineEdit>
#include <QVBoxLayout>

ShareLinkQuickOpen::ShareLinkQuickOpen(Open onOpen, bool enabled, bool showIntro, QWidget *parent)
    : QWidget(parent), _onOpen(std::move(onOpen)), _enabled(enabled)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (showIntro) {
        layout->addWidget(new VantrelSectionHeading(
            {.title = QStringLiteral("访问朋友的岛"),
             .caption = QStringLiteral("粘贴朋友发来的完整链接，或输入 VANT 开头的短码。")},
            this));
    }
    _field = new VantrelTextField({.label = QStringLiteral("完整分享链接或短码"),
                                   .placeholder = QStringLiteral("VANT-XXXXXXXX"),
                                   .icon = VantrelIcon::link,
                                   .key = QStringLiteral("shareQuickOpenField"),
                                   .helper = QStringLiteral("先查看岛屿，再确认是否以访客身份进入。")},
                                  this);
    _field->setEnabled(enabled);
    // This is a hint to input methods such as on-screen keyboards. It does not convert or reject
    // lower-case letters.
    _field->lineEdit()->setInputMethodHints(Qt::ImhPreferUppercase);
    layout->addWidget(_field);
    _button = new VantrelButton({.text = QStringLiteral("查看岛屿"),
                                 .kind = VantrelButton::Kind::primary,
                                 .icon = VantrelIcon::explore,
                                 .key = QStringLiteral("shareQuickOpenButton")},
                                this);
    _button->setEnabled(enabled);
    layout->addWidget(_button, 0, Qt::AlignLeft);

    // Editing the text clears a shown error (the field does it as it is edited).
    connect(_field->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (_enabled)
            open();
    });
    connect(_button, &QAbstractButton::clicked, this, &ShareLinkQuickOpen::open);
}

QString ShareLinkQuickOpen::errorText() const
{
    return _field->error();
}

// The callback gets the code that shareCodeFromInput() extracted, never the raw text. Input
// without a code stops here with an error and leaves the text in place to be corrected.
void ShareLinkQuickOpen::open()
{
    const auto code = shareCodeFromInput(_field->text());
    if (!code) {
        _field->setError(QStringLiteral("请输入有效的分享链接或访客分享短码。"));
        return;
    }
    _field->setError({});
    // The callback may be empty, in which case a valid code just clears the error.
    if (_onOpen)
        _onOpen(*code);
}
