#pragma once

// VantrelTooltipHost: the client's tooltips: a small rounded dark-slate pill (radius 10, white
// label-medium text, one line up to 280 wide, then wrapping) under the widget that asked, kept
// inside the widget's screen, instead of the platform's square yellow box. One host per window:
// it catches the tooltip requests of every widget of that window (a widget's own toolTip() is
// the text), and hides the pill when the pointer leaves, presses or the window deactivates.
//
//   new VantrelTooltipHost(&mainWindow);   // owned by the window, gone with it

#include <QObject>
#include <QPointer>

class QWidget;

class VantrelTooltipHost final : public QObject {
    Q_OBJECT

public:
    explicit VantrelTooltipHost(QWidget *window);
    ~VantrelTooltipHost() override;

    // Shows `text` for `anchor` now (what a tooltip request does), or hides it when empty.
    void showFor(QWidget *anchor, const QString &text);
    void hide();
    // The shown pill, null when none is shown.
    [[nodiscard]] QWidget *shown() const;
    [[nodiscard]] QString shownText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool belongsToWindow(const QWidget *widget) const;

    QPointer<QWidget> _window;
    QPointer<QWidget> _pill;
    QPointer<QWidget> _anchor;
};
