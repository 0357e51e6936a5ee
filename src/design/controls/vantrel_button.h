#pragma once

// VantrelButton: the push button of panels and dialogs, in the HUD's look. Four kinds:
//   primary     filled with the accent blue gradient, white label: the one main action
//   secondary   pale glass fill with a hairline blue border, blue label: "取消", "返回入口"
//   quiet       no fill, blue label: in-line actions ("以后再说", "关闭", "加载更多成员")
//   destructive filled in the error red, white label: the confirmation of an irreversible step
// 40 high (48 with `large`), radius 14, at least 48 wide; an optional leading icon. While busy a
// spinner stands in for the label and the button takes no clicks. Hover and press tint it; a
// keyboard focus draws a ring.
//
//   auto *save = new VantrelButton({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary,
//                                   .key = QStringLiteral("member-edit-save")}, this);
//   connect(save, &QAbstractButton::clicked, this, [this] { submit(); });
//   save->setBusy(true);

#include "design/widgets/vantrel_icons.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <optional>

class VantrelButton final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { primary, secondary, quiet, destructive };

    struct Options {
        QString text;
        Kind kind = Kind::secondary;
        std::optional<VantrelIcon> icon;
        QString key;       // the object name, found by automation
        bool large = false; // 48 high
        bool stretch = false; // takes the width its layout offers
        bool leading = false; // icon and label start at the left padding instead of centred
    };

    explicit VantrelButton(Options options, QWidget *parent = nullptr);

    [[nodiscard]] Kind kind() const { return _options.kind; }
    void setKind(Kind kind);
    void setLeading(bool leading);
    void setIcon(std::optional<VantrelIcon> icon);
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return _busy; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The fill of the face in the current state (none for quiet and hovered-off), for tests.
    [[nodiscard]] QColor faceColor() const;
    [[nodiscard]] QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void syncSpinner();

    Options _options;
    bool _busy = false;
    bool _hovered = false;
    QVariantAnimation _spin;
};
