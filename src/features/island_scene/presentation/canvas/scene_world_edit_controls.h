#pragma once

// SceneWorldEditControls: the card of terrain editing in the scene world: the tool chips, the
// count of unsaved operations, undo, discard and save, and the error of the last edit with an
// optional retry of the preview. It holds no editing state of its own (the shell's world editing
// does) and sends every action back; only whether it is collapsed is its own. While editing is
// off it is only the error text, or takes no space at all.
//
//   auto *card = new SceneWorldEditControls(parent);
//   card->setInputs({.active = true, .operationCount = 3, .selectedTool = "raise", ...});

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

    explicit SceneWorldEditControls(QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    [[nodiscard]] bool collapsed() const { return _collapsed; }
    // The tools in their order: id and chip label.
    [[nodiscard]] static const QList<std::pair<QString, QString>> &tools();

private:
    void rebuild();
    void rebuildTools();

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
};
