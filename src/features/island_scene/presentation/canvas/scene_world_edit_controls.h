#pragma once

// SceneWorldEditControls: the card of terrain editing in the scene world: the tool chips, the
// count of unsaved operations, undo, discard and save, and the error of the last edit with an
// optional retry of the preview. It holds no editing state of its own (the shell's world editing
// does) and sends every action back; only whether it is collapsed is its own. While editing is
// off it is only the error text, or takes no space at all. While editing its height follows the
// card's content over 260 ms (none under reduced motion), the content held at the top left and
// clipped meanwhile; onResized lets the owner place it again on every step.
//
//   auto *card = new SceneWorldEditControls(parent, &scheduler);
//   card->setInputs({.active = true, .operationCount = 3, .selectedTool = "raise", ...});

#include "base/async/scheduler.h"
#include "design/motion/vantrel_tween.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;
class VantrelButton;
class VantrelHudSurface;
class VantrelIconButton;
class VantrelText;

class SceneWorldEditControls final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        bool active = false;
        bool committing = false;
        int operationCount = 0;
        bool previewValid = true;
        QString selectedTool;
        std::optional<QString> errorText;
        // Only when the renderer can rebuild its terrain preview.
        std::function<void()> onRetryPreview;
        bool retryingPreview = false;
        std::function<void(const QString &tool)> onSelectTool;
        std::function<void()> onUndo;
        std::function<void()> onDiscard;
        std::function<void()> onCommit;
    };

    static constexpr int widthLimit = 380;
    static constexpr int resizeDurationMs = 260;

    // Without a scheduler the card takes its new height at once.
    explicit SceneWorldEditControls(QWidget *parent = nullptr, async::Scheduler *scheduler = nullptr);

    void setInputs(Inputs inputs);
    void setOnResized(std::function<void()> onResized) { _onResized = std::move(onResized); }
    // The height the card shows now, and the one its content asks for.
    [[nodiscard]] int displayedHeight() const;
    [[nodiscard]] int contentHeight() const { return _toHeight; }
    [[nodiscard]] bool isResizing() const { return _height && _height->isAnimating(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

    [[nodiscard]] bool collapsed() const { return _collapsed; }
    // The tools in their order: id and chip label.
    [[nodiscard]] static const QList<std::pair<QString, QString>> &tools();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void rebuildTools();
    void followContentHeight();
    [[nodiscard]] int naturalHeight(int width) const;

    Inputs _inputs;
    bool _collapsed = false;
    QVBoxLayout *_outer = nullptr;
    VantrelHudSurface *_surface = nullptr;
    QWidget *_content = nullptr;
    VantrelText *_title = nullptr;
    VantrelText *_subtitle = nullptr;
    VantrelIconButton *_collapse = nullptr;
    QWidget *_tools = nullptr;
    QString _toolsTool;
    bool _toolsCommitting = false;
    VantrelText *_error = nullptr;
    VantrelButton *_retry = nullptr;
    VantrelIconButton *_undo = nullptr;
    VantrelButton *_discard = nullptr;
    VantrelButton *_commit = nullptr;
    VantrelText *_bareError = nullptr;
    std::optional<VantrelTween> _height;
    int _fromHeight = 0;
    int _toHeight = 0;
    bool _heightKnown = false;
    std::function<void()> _onResized;
};
