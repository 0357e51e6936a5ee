/*
 * An event filter on the application object sees key presses before their receivers do. It narrows
 * them down to a plain Escape press, checks the modal and text-input state, and returns the
 * handler's answer, so true consumes the key.
 */
#include "features/island_scene/presentation/interaction/scene_escape_filter.h"

#include "design/widgets/text_input_focus.h"
#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

SceneEscapeFilter::SceneEscapeFilter(std::function<bool()> onEscape, QObject *parent)
    : QObject(parent)
    , _onEscape(std::move(onEscape))
{
    qApp->installEventFilter(this);
}

SceneEscapeFilter::~SceneEscapeFilter() { qApp->removeEventFilter(this); }

bool SceneEscapeFilter::eventFilter(QObject *watched, QEvent *event)
{
    // A key event reaches the filter once per receiver on its way up; act on the first only.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    // With no focus widget the active window stands in as receiver; if both are null, nothing
    // matches and the key passes on.
    QWidget *focus = QApplication::focusWidget();
    const QObject *receiver = focus ? static_cast<QObject *>(focus) : QApplication::activeWindow();
    if (watched != receiver) {
        return false;
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    // Auto-repeat is ignored, so holding Escape runs the handler once.
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || key->isAutoRepeat()) {
        return false;
    }
    const SceneEscapeContext context{.modalDialogOpen = QApplication::activeModalWidget() != nullptr,
                                     .textInputFocused = isTextInput(focus)};
    if (!sceneMayHandleEscape(context) || !_onEscape) {
        return false;
    }
    return _onEscape();
}
