#pragma once

// VantrelDialog: a modal dialog of the client drawn as a glass card over its window. It covers
// the parent's window exactly (and follows it when it moves or resizes): the window's picture,
// dimmed, behind a centred card (radius 24, hairline border, soft shadow) holding the title,
// the body and a right-aligned row of actions. A press on the dimmed backdrop does nothing (a
// modal choice is made with a button or Escape) unless `dismissOnBackdrop`. Escape rejects.
// Without a parent it is a plain window around the card.
//
//   auto *dialog = new VantrelDialog({.title = QStringLiteral("编辑 小鱼"), .key = QStringLiteral("member-edit")}, this);
//   dialog->bodyLayout()->addWidget(nicknameField);
//   auto *save = dialog->addAction({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary});
//   connect(save, &QAbstractButton::clicked, dialog, [=] { … dialog->accept(); });
//   dialog->open();
//
// What some dialogs need beyond that:
// - `scrolls`: a long form (the console's, a report) keeps its title and actions in view and
//   scrolls its body once the card would be taller than the window (or `maximumBodyHeight`).
// - `sheetBelowWidth` / `sheet`: in a narrow window (always, with `sheet`) the card is a bottom
//   sheet standing on the window's bottom edge with rounded top corners, `sheetHeight` of the
//   window's height (0: as tall as its content); a narrow window's sheet takes its whole width.
// - `Frame::picture`: no card at all; the body fills the window over a dark veil and the
//   actions float at the window's top right, icon actions as round dark buttons (the chat's
//   image viewer).
// - addIconAction: an icon button at the right of the title ("取消调整" of the avatar editor);
//   `icon`: a mark before the title (the report's shield in the error red).
//
// vantrelConfirm asks one yes-or-no question ("重置分享链接？") with "取消" and the confirming
// action (red when destructive); true only when the user confirmed.
//
//   const VantrelConfirmOptions options{.title = …, .message = …, .confirmLabel = QStringLiteral("确认重置"),
//                                       .destructive = true};
//   const bool reset = co_await vantrelConfirm(this, options);

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <optional>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QVBoxLayout;
class VantrelScrollArea;
class VantrelText;

class VantrelDialog : public QDialog {
    Q_OBJECT

public:
    enum class Frame {
        card,    // the glass card (or sheet) over the dimmed window
        picture, // the body alone, filling the window over a dark veil
    };

    struct Options {
        QString title;
        QString key;
        int width = 420; // of the card's content
        bool dismissOnBackdrop = false;
        Frame frame = Frame::card;
        bool scrolls = false;
        int maximumBodyHeight = 0; // with `scrolls`: the body's height from which it scrolls (0: the window's)
        int sheetBelowWidth = 0;   // a bottom sheet in a window narrower than this (0: never)
        bool sheet = false;        // a bottom sheet in every window
        double sheetHeight = 0;    // of the window's height (0: the content's)
        std::optional<VantrelIcon> icon; // a mark before the title
        QRgb iconColour = VantrelControlTokens::slate;
    };

    explicit VantrelDialog(Options options, QWidget *parent = nullptr);
    ~VantrelDialog() override;

    [[nodiscard]] QVBoxLayout *bodyLayout() const { return _body; }
    // Appends an action button to the row (owned by the dialog); the top right in a picture.
    VantrelButton *addAction(VantrelButton::Options options);
    // An icon button at the right of the title; over the picture at the window's top right.
    VantrelIconButton *addIconAction(VantrelIconButton::Options options);
    [[nodiscard]] QWidget *card() const { return _card; }
    void setTitle(const QString &title);
    // Whether the card stands as a bottom sheet in the window it covers now.
    [[nodiscard]] bool isSheet() const;
    // The scrolling body of a dialog that `scrolls`, else null.
    [[nodiscard]] VantrelScrollArea *bodyScroll() const { return _scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void coverParentWindow();
    void grabBackdrop();
    void placeCard();
    void placeCorner();
    [[nodiscard]] int cardHeightAt(int width) const;
    void fitScrollingBody(int cardWidth, int room);

    Options _options;
    QPointer<QWidget> _host; // the window the dialog covers
    QWidget *_card = nullptr;
    QVBoxLayout *_column = nullptr;
    VantrelText *_title = nullptr;
    QHBoxLayout *_header = nullptr;
    QVBoxLayout *_body = nullptr;
    VantrelScrollArea *_scroll = nullptr;
    QWidget *_scrollContent = nullptr;
    QHBoxLayout *_actions = nullptr;
    QWidget *_corner = nullptr; // the picture frame's icon actions
    QPixmap _backdrop;
    QImage _shadow;
    QSize _shadowFor;
    bool _grabbing = false;
    bool _placing = false;
};

struct VantrelConfirmOptions {
    QString title;
    QString message;
    QString confirmLabel;
    QString cancelLabel = QStringLiteral("取消");
    bool destructive = false;
    QString key;
    QString cancelKey = QStringLiteral("dialog-cancel");
    QString confirmKey = QStringLiteral("dialog-confirm");
};

// Opens the question window-modal over the context's window; true only when confirmed (false
// also when the context goes away first).
QCoro::Task<bool> vantrelConfirm(QPointer<QWidget> context, VantrelConfirmOptions options);
