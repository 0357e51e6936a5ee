/*
 * Builds and updates a terrain editing card from a set of inputs, and animates its height when the
 * content changes. setInputs() stores the inputs and calls rebuild(), which either drops the panel
 * and shows at most a bare error, or creates the panel once and then refreshes its texts,
 * visibility and enabled states. rebuild() ends in followContentHeight(), which measures the
 * surface and starts the tween. Layouts outside see the animated height through sizeHint() and
 * heightForWidth(), while the surface already has its full height. Button clicks go out through
 * the callbacks in the inputs, except collapsing, which is kept here.
 */
#include "features/island_scene/presentation/canvas/scene_world_edit_controls.h"

#include <algorithm>
#include <cmath>

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace T = VantrelControlTokens;

const QList<std::pair<QString, QString>> &SceneWorldEditControls::tools()
{
    static const QList<std::pair<QString, QString>> list{
        {QStringLiteral("raise"), QStringLiteral("抬高")},   {QStringLiteral("lower"), QStringLiteral("降低")},
        {QStringLiteral("flatten"), QStringLiteral("整平")}, {QStringLiteral("grass"), QStringLiteral("草地")},
        {QStringLiteral("sand"), QStringLiteral("沙地")},    {QStringLiteral("move"), QStringLiteral("移动宿舍")},
    };
    return list;
}

SceneWorldEditControls::SceneWorldEditControls(QWidget *parent, async::Scheduler *scheduler) : QWidget(parent)
{
    // The tween starts at 1, its finished position, where displayedHeight() equals the target
    // height.
    if (scheduler) {
        // The scheduler outlives the scene shell and so this card: a non-owning handle.
        _height.emplace(std::shared_ptr<async::Scheduler>(std::shared_ptr<async::Scheduler>(), scheduler), 1.0);
        _height->setOnStep([this] {
            // Tells the parent's layout that the size hint has moved, then lets an owner that
            // places the card by hand do so.
            updateGeometry();
            if (_onResized) {
                _onResized();
            }
        });
    }
    // This layout holds nothing but the bare error label. The panel is placed by hand in
    // followContentHeight().
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);
    setMaximumWidth(widthLimit);
    rebuild();
}

void SceneWorldEditControls::setInputs(Inputs inputs)
{
    // Only the change from inactive to active opens the card again. Updates during editing, such
    // as a new operation count, leave it collapsed if the user collapsed it.
    const bool started = inputs.active && !_inputs.active;
    _inputs = std::move(inputs);
    if (started) {
        _collapsed = false;
    }
    rebuild();
}

void SceneWorldEditControls::rebuildTools()
{
    // The chips depend on the selected tool and the committing flag alone, so other updates keep
    // the existing widgets. After a collapse _tools is null, which forces a new build.
    if (_tools && _toolsTool == _inputs.selectedTool && _toolsCommitting == _inputs.committing) {
        return;
    }
    delete _tools;
    _tools = new QWidget(_content);
    auto *row = new WrappingRowLayout(8);
    _tools->setLayout(row);
    for (const auto &[id, label] : tools()) {
        const bool selected = id == _inputs.selectedTool;
        auto *chip = new VantrelButton({.text = label,
                                        .kind = selected ? VantrelButton::Kind::primary : VantrelButton::Kind::secondary,
                                        .key = QStringLiteral("scene-world-tool-") + id},
                                       _tools);
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setEnabled(!_inputs.committing);
        // The id is copied into the lambda, and the callback is looked up at click time, so a chip
        // kept across several setInputs() calls uses the latest one.
        connect(chip, &QAbstractButton::clicked, this, [this, tool = id] {
            if (_inputs.onSelectTool) {
                _inputs.onSelectTool(tool);
            }
        });
        row->addWidget(chip);
    }
    _toolsTool = _inputs.selectedTool;
    _toolsCommitting = _inputs.committing;
}

void SceneWorldEditControls::rebuild()
{
    const auto theme = VantrelTheme::of(this);
    const QRgb errorColour = theme->colorScheme.error;
    if (!_inputs.active) {
        // The content and its widgets go with the surface. The title, button and error pointers
        // are not reset, so they may be used only while _surface is set.
        delete _surface;
        _surface = nullptr;
        _content = nullptr;
        _tools = nullptr;
        // This tests whether an error exists, not whether its text is empty. With no error the
        // card is hidden and takes no room in a layout.
        if (!_inputs.errorText) {
            delete _bareError;
            _bareError = nullptr;
            hide();
            return;
        }
        if (!_bareError) {
            _bareError = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, errorColour), this);
            _bareError->setObjectName(QStringLiteral("scene-world-edit-error"));
            _outer->addWidget(_bareError);
        }
        _bareError->setText(*_inputs.errorText);
        show();
        // With no surface, sizeHint() falls back to QWidget's, which asks _outer, so the card
        // shrinks to the error label.
        adjustSize();
        return;
    }
    delete _bareError;
    _bareError = nullptr;
    // The panel is built once per editing session. Later calls skip to the refresh below, so
    // anything that depends on the inputs must be set there and not in this block.
    if (!_surface) {
        // Created without a parent, as the surface made at the end of this block takes it in.
        _content = new QWidget();
        auto *column = new QVBoxLayout(_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);

        auto *header = new QHBoxLayout();
        header->setSpacing(10);
        header->addWidget(new VantrelIconLabel(VantrelIcon::landscape, T::accent, 24, _content));
        auto *titles = new QVBoxLayout();
        titles->setSpacing(2);
        _title = new VantrelText(QStringLiteral("地形编辑"), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600),
                                 _content);
        _subtitle = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), _content);
        _subtitle->setObjectName(QStringLiteral("scene-world-edit-count"));
        titles->addWidget(_title);
        titles->addWidget(_subtitle);
        header->addLayout(titles, 1);
        _collapse = new VantrelIconButton({.icon = VantrelIcon::expandMore,
                                           .label = QStringLiteral("收起工具，保留编辑"),
                                           .key = QStringLiteral("scene-world-edit-collapse"),
                                           .size = QSize(36, 36),
                                           .iconSize = 20,
                                           .tone = VantrelIconButton::Tone::quiet},
                                          _content);
        // The flag changes first, then rebuild() removes or recreates the chips and starts the
        // height change.
        connect(_collapse, &QAbstractButton::clicked, this, [this] {
            _collapsed = !_collapsed;
            rebuild();
        });
        header->addWidget(_collapse, 0, Qt::AlignTop);
        column->addLayout(header);

        _error = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, errorColour), _content);
        _error->setObjectName(QStringLiteral("scene-world-edit-error"));
        column->addWidget(_error);
        _retry = new VantrelButton({.text = QStringLiteral("重试预览"), .kind = VantrelButton::Kind::quiet,
                                    .key = QStringLiteral("scene-world-edit-retry-preview")},
                                   _content);
        connect(_retry, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onRetryPreview) {
                _inputs.onRetryPreview();
            }
        });
        column->addWidget(_retry, 0, Qt::AlignLeft);

        auto *actions = new QHBoxLayout();
        actions->setSpacing(8);
        // The stretch takes the spare width and keeps the three buttons at the right edge.
        actions->addStretch(1);
        _undo = new VantrelIconButton({.icon = VantrelIcon::restore, .label = QStringLiteral("撤销"),
                                       .key = QStringLiteral("scene-world-edit-undo"), .size = QSize(40, 40)},
                                      _content);
        connect(_undo, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onUndo) {
                _inputs.onUndo();
            }
        });
        _discard = new VantrelButton({.text = QStringLiteral("放弃编辑"), .kind = VantrelButton::Kind::quiet,
                                      .key = QStringLiteral("scene-world-edit-discard")},
                                     _content);
        connect(_discard, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onDiscard) {
                _inputs.onDiscard();
            }
        });
        _commit = new VantrelButton({.text = QStringLiteral("保存更改"), .kind = VantrelButton::Kind::primary,
                                     .key = QStringLiteral("scene-world-edit-commit")},
                                    _content);
        connect(_commit, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onCommit) {
                _inputs.onCommit();
            }
        });
        actions->addWidget(_undo);
        actions->addWidget(_discard);
        actions->addWidget(_commit);
        column->addLayout(actions);

        // A child of the card but not in _outer. A layout would squeeze it to the animated height,
        // whereas here it keeps its full height and the card clips what does not fit yet.
        _surface = new VantrelHudSurface(_content, VantrelHudSurfaceStyle::panel, QMargins(16, 14, 16, 14), this);
        _surface->setObjectName(QStringLiteral("scene-world-edit-panel"));
        _surface->show();
        // A new panel must appear at its measured size, so followContentHeight() is told to take
        // the first height without animation.
        _heightKnown = false;
    }
    const int count = _inputs.operationCount;
    _subtitle->setText(count == 0 ? QStringLiteral("尚未改动") : QString::number(count) + QStringLiteral(" 项未保存"));
    _collapse->setIconGlyph(_collapsed ? VantrelIcon::chevronRight : VantrelIcon::expandMore);
    _collapse->setToolTip(_collapsed ? QStringLiteral("展开工具") : QStringLiteral("收起工具，保留编辑"));
    // The icon button shows no text, so its accessible name has to follow the tooltip when the
    // action switches between collapse and expand.
    _collapse->setAccessibleName(_collapse->toolTip());

    auto *column = static_cast<QVBoxLayout *>(_content->layout());
    if (_collapsed) {
        delete _tools;
        _tools = nullptr;
    } else {
        rebuildTools();
        // Only a newly made row is missing from the column. Index 1 puts it right after the
        // header, ahead of the error and the retry button.
        if (column->indexOf(_tools) < 0) {
            column->insertWidget(1, _tools);
            _tools->show(); // now, so that it is measured with the card
        }
    }
    _error->setVisible(_inputs.errorText.has_value());
    _error->setText(_inputs.errorText.value_or(QString()));
    // All three are needed: an error, an invalid preview and a way to retry. An error with a valid
    // preview shows its text alone.
    const bool retryShown = _inputs.errorText && !_inputs.previewValid && _inputs.onRetryPreview;
    _retry->setVisible(retryShown);
    _retry->setText(_inputs.retryingPreview ? QStringLiteral("正在重试预览…") : QStringLiteral("重试预览"));
    _retry->setEnabled(!_inputs.committing && !_inputs.retryingPreview);

    _undo->setVisible(!_collapsed);
    // Undo needs at least one operation, while discard stays available at zero as long as nothing
    // is being committed.
    _undo->setEnabled(!_inputs.committing && count != 0);
    _discard->setVisible(!_collapsed);
    _discard->setEnabled(!_inputs.committing);
    _commit->setText(_inputs.committing ? QStringLiteral("保存中…")
                     : count != 0       ? QStringLiteral("保存 ") + QString::number(count) + QStringLiteral(" 项")
                                        : QStringLiteral("保存更改"));
    // Saving also needs a valid preview. With 3 operations and an invalid preview the button reads
    // 保存 3 项 but is disabled, while undo and discard still work.
    _commit->setEnabled(!_inputs.committing && !_inputs.retryingPreview && count != 0 && _inputs.previewValid);
    show();
    // Has to come last, because the measurement depends on every text and visibility set above.
    followContentHeight();
}

int SceneWorldEditControls::naturalHeight(int width) const
{
    if (!_surface) {
        return 0;
    }
    // A result of 0 or less counts as no answer, and the size hint's height is used instead.
    const int forWidth = _surface->hasHeightForWidth() ? _surface->heightForWidth(width) : -1;
    return forWidth > 0 ? forWidth : _surface->sizeHint().height();
}

// The surface lies at the top left at its own height; the card's height moves towards it.
void SceneWorldEditControls::followContentHeight()
{
    if (!_surface) {
        return;
    }
    // Measured now, not when the layouts' queued requests arrive.
    _content->layout()->invalidate();
    _content->updateGeometry();
    if (_surface->layout()) {
        _surface->layout()->invalidate();
    }
    // Before the card has a width, the surface's preferred width is used, capped at widthLimit: a
    // hint of 420 measures at 380.
    const int w = width() > 0 ? width() : std::min(widthLimit, _surface->sizeHint().width());
    const int target = naturalHeight(w);
    _surface->setGeometry(0, 0, w, target);
    if (!_heightKnown) {
        // The card appears at its size; only later changes of its content are animated.
        _heightKnown = true;
        _fromHeight = _toHeight = target;
        if (_height) {
            _height->set(1);
        }
        updateGeometry();
        return;
    }
    // A running animation already heads for this height. Restarting it on each input update would
    // set its progress back to zero.
    if (target == _toHeight) {
        return;
    }
    // Read before _toHeight changes, so that a change in mid-run starts from what is on screen.
    // Halfway from 200 to 300 the card shows 250, and a new target of 180 then runs from 250 to
    // 180.
    _fromHeight = displayedHeight();
    _toHeight = target;
    if (!_height) {
        updateGeometry();
        return;
    }
    // At 0 the displayed height equals _fromHeight, so the restart causes no jump.
    _height->set(0);
    _height->animateTo(1, VantrelMotion::duration(this, resizeDurationMs), VantrelCurves::hudEntrance());
}

int SceneWorldEditControls::displayedHeight() const
{
    if (!_height) {
        return _toHeight;
    }
    // Linear between the two heights and rounded to whole pixels: from 100 to 151 at 0.5 gives
    // 125.5, shown as 126.
    return static_cast<int>(std::lround(_fromHeight + (_toHeight - _fromHeight) * _height->value()));
}

QSize SceneWorldEditControls::sizeHint() const
{
    if (!_surface) {
        return QWidget::sizeHint();
    }
    return {std::min(widthLimit, _surface->sizeHint().width()), displayedHeight()};
}

bool SceneWorldEditControls::hasHeightForWidth() const
{
    return _surface ? true : QWidget::hasHeightForWidth();
}

int SceneWorldEditControls::heightForWidth(int width) const
{
    // The width is ignored on purpose of the animation: layouts get the height shown now, and a
    // new width is measured in resizeEvent() once it is applied.
    return _surface ? displayedHeight() : QWidget::heightForWidth(width);
}

void SceneWorldEditControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The animation itself changes the card's height step by step. Those resizes keep the width,
    // so the content needs no new measurement.
    if (!_surface || event->size().width() == event->oldSize().width()) {
        return;
    }
    // A new width reflows the same content: the height follows at once, or a running change
    // heads for the new height.
    const int target = naturalHeight(event->size().width());
    _surface->setGeometry(0, 0, event->size().width(), target);
    // During a run the start height and progress stay and only the target moves. Halfway from 200
    // to 300, a new target of 340 changes the shown height from 250 to 270.
    if (!isResizing()) {
        _fromHeight = target;
    }
    // Asking for a new layout only on a real change keeps a resize from triggering further layout
    // passes without end.
    if (target != _toHeight) {
        _toHeight = target;
        updateGeometry();
    }
}
