#pragma once

// VantrelMessageBar: a transient message at the bottom of the context's window, gone after
// four seconds. Each bar is a child of the window named "vantrelMessageBar".

#include <QString>

class QWidget;

class VantrelMessageBar final {
public:
    static constexpr int visibleMs = 4000;
    static void show(QWidget *context, const QString &text);
};
