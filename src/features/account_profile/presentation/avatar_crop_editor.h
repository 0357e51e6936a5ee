#pragma once

#include "design/controls/vantrel_dialog.h"
#include "features/account_profile/domain/avatar_crop_geometry.h"
#include "features/account_profile/domain/avatar_crop.h"

#include <QImage>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QTouchEvent;
class VantrelSlider;
class VantrelText;

// The round crop preview: the source's preview under a circular mask. Dragging (mouse or fingers)
// pans; the wheel, trackpad pinches and two-finger pinches zoom about the pointer or the fingers.
class AvatarCropViewport final : public QWidget {
    Q_OBJECT

public:
    AvatarCropViewport(AvatarCropGeometry &geometry, QImage preview, QWidget *parent = nullptr);

    void setSide(int side);
    [[nodiscard]] int side() const { return _side; }
    [[nodiscard]] QSize sizeHint() const override { return {_side, _side}; }

signals:
    void geometryChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    void touch(QTouchEvent *event);

    AvatarCropGeometry &_geometry;
    QImage _preview;
    int _side = 360;
    std::optional<QPointF> _dragFrom;
    double _pinchScale = 1;
    std::optional<QPointF> _touchFocal;
    double _touchSpread = 0;
};

// The editor's content: the hint, the viewport, the zoom slider with reset and the zoom in
// tenths. The dialog around it holds the title, the close button and the answer.
class AvatarCropEditor final : public QWidget {
    Q_OBJECT

public:
    AvatarCropEditor(const AvatarEditableSource &source, const AvatarCropSpec &initial, int viewportSide,
                     QWidget *parent = nullptr);

    [[nodiscard]] const AvatarCropGeometry &geometry() const { return _geometry; }
    [[nodiscard]] AvatarCropViewport *viewport() const { return _viewport; }
    [[nodiscard]] QString zoomText() const;

    // The viewport's side for a screen (or window) of the given size and the available width.
    [[nodiscard]] static int viewportSideFor(QSize screen, int availableWidth);

private:
    void refresh();

    AvatarEditableSource _source;
    AvatarCropGeometry _geometry;
    AvatarCropViewport *_viewport = nullptr;
    VantrelSlider *_slider = nullptr;
    VantrelText *_zoomLabel = nullptr;
};

// The modal frame of the editor: a card in a wide window, a bottom sheet in a narrow one.
// "使用此头像" closes it with the crop; "取消", the close button and Escape with nothing.
class AvatarCropDialog final : public VantrelDialog {
    Q_OBJECT

public:
    AvatarCropDialog(const AvatarEditableSource &source, const AvatarCropSpec &initial, QWidget *parent);

    [[nodiscard]] AvatarCropEditor *editor() const { return _editor; }
    [[nodiscard]] const std::optional<AvatarCropSpec> &chosen() const { return _chosen; }

private:
    AvatarCropEditor *_editor = nullptr;
    std::optional<AvatarCropSpec> _chosen;
};

// Opens the editor over `context`'s window on `initial` and answers the chosen crop, or nothing
// when the user cancels or closes it. `opened` (optional) receives the dialog once shown.
[[nodiscard]] QCoro::Task<std::optional<AvatarCropSpec>> showAvatarCropEditor(
    QWidget *context, AvatarCropSpec initial, AvatarEditableSource source,
    std::function<void(AvatarCropDialog *)> opened = {});
