#pragma once

// Whether `widget` takes typed text: a line edit, a spin box, an editable text, plain text or
// combo box, or any widget that accepts input-method text. Such a widget keeps Escape for itself
// (to clear or leave the field) before the scene or the home act on it. Null: false.

class QWidget;

[[nodiscard]] bool isTextInput(const QWidget *widget);
