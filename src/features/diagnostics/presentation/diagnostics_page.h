#pragma once

#include "core/providers/provider_container.h"
#include "features/diagnostics/bundled_scene_identity.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

// "/diagnostics": the build and environment summary, recent account events, and one button that
// copies a safe JSON export to the clipboard. Reads the optional runtime parts (API client, voice
// runtime, health controller, screen-share diagnostics) only when they already exist.
class DiagnosticsPage final : public QWidget {
    Q_OBJECT
public:
    DiagnosticsPage(providers::ProviderContainer &container, DiagnosticsAssetLoader assets, QWidget *parent = nullptr);
    ~DiagnosticsPage() override;

    // Builds the export and puts it on the clipboard; does nothing while a copy runs.
    QCoro::Task<void> copyDiagnostics();

    [[nodiscard]] bool isCopying() const { return _copying; }
    [[nodiscard]] QString message() const;

signals:
    void backRequested();

private:
    void _rebuild();
    void _showMessage(const QString &text);

    providers::ProviderContainer &_container;
    DiagnosticsAssetLoader _assets;
    bool _copying = false;
    QVBoxLayout *_content = nullptr;
    QPushButton *_copyButton = nullptr;
    QLabel *_message = nullptr;
    std::vector<providers::ProviderSubscription> _subscriptions;
};
