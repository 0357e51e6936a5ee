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
// vantrelConfirm asks one yes-or-no question ("重置分享链接？") with "取消" and the confirming
// action (red when destructive); true only when the user confirmed.
//
//   const VantrelConfirmOptions options{.title = …, .message = …, .confirmLabel = QStringLiteral("确认重置"),
//                                       .destructive = true};
//   const bool reset = co_await vantrelConfirm(this, options);

#include "design/controls/vantrel_button.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QVBoxLayout;
class VantrelText;

class VantrelDialog : public QDialog {
    Q_OBJECT

public:
    struct Options {
        QString title;
        QString key;
        int width = 420; // of the card's content
        bool dismissOnBackdrop = false;
    };

    explicit VantrelDialog(Options options, QWidget *parent = nullptr);
    ~VantrelDialog() override;

    [[nodiscard]] QVBoxLayout *bodyLayout() const { return _body; }
    // Appends an action button to the row (owned by the dialog).
    VantrelButton *addAction(VantrelButton::Options options);
    [[nodiscard]] QWidget *card() const { return _card; }
    void setTitle(const QString &title);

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

    Options _options;
    QPointer<QWidget> _host; // the window the dialog covers
    QWidget *_card = nullptr;
    VantrelText *_title = nullptr;
    QVBoxLayout *_body = nullptr;
    QHBoxLayout *_actions = nullptr;
    QPixmap _backdrop;
    QImage _shadow;
    QSize _shadowFor;
    bool _grabbing = false;
};

struct VantrelConfirmOptions {
    QString title;
    QString message;
    QString confirmLabel;
    QString cancelLabel = QStringLiteral("取消");
    bool destructive = false;
    QString key;
};

// Opens the question window-modal over the context's window; true only when confirmed (false
// also when the context goes away first).
QCoro::Task<bool> vantrelConfirm(QPointer<QWidget> context, VantrelConfirmOptions options);
