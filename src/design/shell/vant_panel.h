#pragma once

// VantPanel: the content card. Standalone it is white with a soft gradient, a hairline border
// and a deep soft shadow; inside a VantPanelScope marked embedded it is translucent and flat.
// The content sits inside the padding (16 px by default).
//
//   auto *panel = new VantPanel(form, QMargins(24, 24, 24, 24));

#include <QMargins>
#include <QPointer>
#include <QWidget>

class CachedDropShadow;

class VantPanel final : public QWidget {
    Q_OBJECT

public:
    explicit VantPanel(QWidget *content = nullptr, QMargins padding = QMargins(16, 16, 16, 16),
                       QWidget *parent = nullptr);
    ~VantPanel() override;

    // Takes ownership; replaces (and deletes) the previous content.
    void setContent(QWidget *content);
    [[nodiscard]] QWidget *content() const { return _content; }
    [[nodiscard]] bool isEmbedded() const;
    // The shadow behind a standalone panel (a sibling widget); null when embedded.
    [[nodiscard]] CachedDropShadow *shadow() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateShadow();

    QWidget *_content = nullptr;
    QPointer<CachedDropShadow> _shadow;
};
