#pragma once

// VantrelPressFeedback: wraps a child and scales it while pressed (snapping in over 90 ms) or
// hovered (settling over 160 ms), dimming it to 0.94 while pressed. It never consumes the
// pointer events: the child still handles them. Hover is tracked only when the hover scale is
// not exactly 1. Under reduced motion the scale stays 1 and the opacity switches at once.
//
//   auto *feedback = new VantrelPressFeedback(button, {.pressedScale = 0.98, .hoverScale = 1.025});
//   feedback->setFeedbackEnabled(button->isEnabled());

#include <QVariantAnimation>
#include <QWidget>

class ScaleOpacityEffect;

// The two flags of a press feedback and the rules that set them.
class VantrelPressFeedbackState final {
public:
    struct Options {
        bool enabled = true;
        double pressedScale = 0.97;
        double hoverScale = 1.0;
    };

    explicit VantrelPressFeedbackState(Options options) : _options(options) {}

    [[nodiscard]] bool pressed() const { return _pressed; }
    [[nodiscard]] bool hovered() const { return _hovered; }
    [[nodiscard]] bool tracksHover() const { return _options.hoverScale != 1.0; }
    [[nodiscard]] const Options &options() const { return _options; }

    // Each returns whether something changed.
    bool pointerDown(Qt::MouseButtons buttons);
    bool pointerUp();
    bool enter();
    bool leave();
    bool setEnabled(bool enabled);

    [[nodiscard]] double targetScale(bool reduced) const;
    [[nodiscard]] double targetOpacity() const;

private:
    Options _options;
    bool _pressed = false;
    bool _hovered = false;
};

class VantrelPressFeedback final : public QWidget {
    Q_OBJECT

public:
    using Options = VantrelPressFeedbackState::Options;

    // Takes ownership of `child`.
    VantrelPressFeedback(QWidget *child, Options options, QWidget *parent = nullptr);

    void setFeedbackEnabled(bool enabled);
    [[nodiscard]] const VantrelPressFeedbackState &state() const { return _state; }
    [[nodiscard]] QWidget *child() const { return _child; }
    // What is drawn now (the animations' current values).
    [[nodiscard]] double currentScale() const;
    [[nodiscard]] double currentOpacity() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void animate();

    QWidget *_child;
    ScaleOpacityEffect *_effect;
    VantrelPressFeedbackState _state;
    QVariantAnimation _scale;
    QVariantAnimation _opacity;
};
