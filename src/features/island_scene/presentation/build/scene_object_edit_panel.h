#pragma once

// SceneObjectInspectorPanel: the build-mode card of the selected building, decoration or
// furniture item. A header (kind tile, label, saving or status line, close), quick actions (move,
// rotate by 15°, smaller, larger, more settings) and an expandable settings section (status
// summary, lock and automatic-layout switches, transform sliders, skin menu, restore). Every edit
// goes out as one IslandSceneObjectUpdate through onUpdate that sets only what the control
// changes; a slider sends once, at the end of its drag. The panel keeps no copy of the object:
// it shows whatever item it is given next.
//
//   auto *panel = new SceneObjectInspectorPanel({.item = *item, .editable = true, .onUpdate = send}, parent);
//   panel->setInputs(next);   // another object collapses the settings

#include "features/island_scene/interaction/scene_object_edit_item.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

class SceneObjectInspectorPanel final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        SceneObjectInspectorItem item;
        bool editable = false;
        // Transform and skin changes too, where the scene world previews them exactly; without it
        // only the flags (lock, AI layout) are edited.
        bool transformEditable = true;
        std::optional<QString> statusMessage;
        bool saving = false;
        QList<IslandScenePlaceableAsset> skinAssets;
        std::function<void(IslandSceneObjectUpdate)> onUpdate;
        std::function<void()> onMove;
        std::function<void()> onClose;
        // A size edit that cannot be sent (its message); nothing is sent then.
        std::function<void(const QString &)> onError;
    };

    static constexpr int maxWidth = 640;
    static constexpr int maxHeight = 480;

    explicit SceneObjectInspectorPanel(Inputs inputs, QWidget *parent = nullptr);
    ~SceneObjectInspectorPanel() override;

    void setInputs(Inputs inputs);
    [[nodiscard]] const Inputs &inputs() const { return _inputs; }
    [[nodiscard]] bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);

    // The card's height at `width`: its content's, at most maxHeight (the content scrolls then).
    [[nodiscard]] int preferredHeight(int width) const;

    // The subtitle under the label: saving, else the status message, else locked, else none.
    [[nodiscard]] static std::optional<QString> subtitleFor(const Inputs &inputs);
    // The status summary line, its parts joined by " · ".
    [[nodiscard]] static QString statusSummaryFor(const SceneObjectInspectorItem &item);

signals:
    // The card was built anew (its height may have changed).
    void rebuilt();

protected:
    // Presses on the card stay on the card: the scene under it does not take them as taps.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SliderDraft {
        double value = 0;
        double minimum = 0;
        double maximum = 1;
        double draft = 0;
    };
    struct SliderSpec {
        QString key;
        QString label;
        double value = 0;
        double minimum = 0;
        double maximum = 1;
        int divisions = 0; // 0: continuous
        std::function<void(double)> commit;
    };

    void rebuild();
    [[nodiscard]] QWidget *buildHeader();
    [[nodiscard]] QWidget *buildQuickActions(bool canTransform);
    [[nodiscard]] QWidget *buildSettings(bool canAct, bool canTransform);
    [[nodiscard]] QWidget *buildSlider(const SliderSpec &spec, bool enabled, QWidget *parent);
    void send(IslandSceneObjectUpdate update) const;
    void resize(double widthScale, double depthScale) const;
    [[nodiscard]] IslandSceneObjectUpdate baseUpdate() const;

    Inputs _inputs;
    bool _expanded = false;
    QHash<QString, SliderDraft> _drafts;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _card;
    QPointer<QWidget> _content;
};
