#pragma once

// AuthScaffold: the frame of the sign-in screens. The sea backdrop ("auth-scaffold") with its
// progress line while a password sign-in runs, the help button ("帮助", top right), and the
// responsive layout of AuthBrandHeader and AuthAccountPanel (AuthLayout). The content enters
// over 420 ms; while busy it slides down and fades out, ignores the pointer and the busy cover
// (the router's entry wait) is shown over everything. Reduced motion switches at once. The
// palette of the local time is carried for the subtree (AuthAmbientScope) and resampled on
// apply().
//
//   auto *frame = new AuthScaffold({.content = sections, .helpAction = [&] { router.go("/diagnostics"); },
//                                   .busyCover = [] { return new VantrelEntryWait; }});
//   frame->apply({.developerEntry = false, .busySignIn = state.isPasswordSignInRunning()});

#include "design/auth/auth_layout.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class AuthAccountPanel;
class AuthBrandHeader;
class QScrollArea;
class QToolButton;
class ScaleOpacityEffect;
class VantrelEntryBackdrop;

class AuthScaffold final : public QWidget {
    Q_OBJECT

public:
    struct Flags {
        bool developerEntry = false;
        bool busySignIn = false;
    };
    struct Options {
        QWidget *content = nullptr; // owned by the scaffold
        std::function<void()> helpAction;
        std::function<QWidget *()> busyCover; // a new cover each time a sign-in starts
        Flags flags;
    };

    static constexpr int entranceMs = 420;
    static constexpr int busySlideMs = 300;
    static constexpr int busyFadeMs = 240;

    explicit AuthScaffold(Options options, QWidget *parent = nullptr);

    void apply(Flags flags);

    [[nodiscard]] const AuthLayout &layoutState() const { return _layout; }
    [[nodiscard]] VantrelEntryBackdrop *backdrop() const { return _backdrop; }
    [[nodiscard]] QToolButton *helpButton() const { return _help; }
    [[nodiscard]] AuthAccountPanel *accountPanel() const { return _panel; }
    [[nodiscard]] AuthBrandHeader *brandHeader() const { return _header; }
    [[nodiscard]] QWidget *busyCover() const { return _cover; }
    // The opacity the content is drawn with now.
    [[nodiscard]] double contentOpacity() const;
    [[nodiscard]] static int helpRightInset(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void rebuildHeader();
    void applyContentMotion();

    Options _options;
    Flags _flags;
    AuthLayout _layout;
    VantrelEntryBackdrop *_backdrop;
    QScrollArea *_scroll;
    QWidget *_area;
    AuthAccountPanel *_panel;
    AuthBrandHeader *_header = nullptr;
    bool _headerCompact = false;
    QToolButton *_help;
    QPointer<QWidget> _cover;
    ScaleOpacityEffect *_effect = nullptr; // owned by _area while set
    QVariantAnimation _entrance;
    QVariantAnimation _busySlide;
    QVariantAnimation _busyFade;
};
