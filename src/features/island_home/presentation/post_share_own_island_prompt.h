#pragma once

#include "design/hud/vantrel_hud_surface.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class PostShareOwnIslandPromptController;
class QBoxLayout;
class VantrelButton;

// The notice-lane card that offers a user without an island of their own to create one, on the
// island where the offer was made; hidden (zero size) on any other island and while the offer is
// off. "以后再说" puts the offer off; "创建我的岛" opens the create dialog and hands the new
// island's id to `onCreated`. From 500 pixels of width the buttons stand right of the texts;
// below, under them, stretched to the card's width. It lies on the notice glass of the lane.
class PostShareOwnIslandPrompt final : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideLayoutWidth = 500;

    struct Inputs {
        QString islandId; // the island shown by the home
        std::shared_ptr<PostShareOwnIslandPromptController> controller;
        // Shows the create dialog; the new island's id, or none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QWidget *context)> showCreateDialog;
        std::function<void(const QString &islandId)> onCreated; // replaces the current location
    };

    explicit PostShareOwnIslandPrompt(Inputs inputs, QWidget *parent = nullptr);
    ~PostShareOwnIslandPrompt() override;

    [[nodiscard]] bool isWideLayout() const { return _wide; }
    [[nodiscard]] VantrelButton *dismissButton() const { return _dismiss; }
    [[nodiscard]] VantrelButton *createButton() const { return _create; }

    QCoro::Task<void> showCreateDialog();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void arrange(bool wide);

    Inputs _inputs;
    VantrelHudGlass _glass;
    bool _wide = true;
    QBoxLayout *_row = nullptr;
    QBoxLayout *_buttons = nullptr;
    VantrelButton *_dismiss = nullptr;
    VantrelButton *_create = nullptr;
};
