#pragma once

#include <QWidget>

#include <functional>

class VantrelButton;
class VantrelTextField;

// A box that takes a pasted share link or code and hands the normalised code on; a text that
// holds none shows "请输入有效的分享链接或访客分享短码。" until it is edited.
class ShareLinkQuickOpen final : public QWidget {
    Q_OBJECT

public:
    using Open = std::function<void(const QString &code)>;

    ShareLinkQuickOpen(Open onOpen, bool enabled = true, bool showIntro = true, QWidget *parent = nullptr);

    void open();
    [[nodiscard]] QString errorText() const;

private:
    Open _onOpen;
    bool _enabled;
    VantrelTextField *_field = nullptr;
    VantrelButton *_button = nullptr;
};
