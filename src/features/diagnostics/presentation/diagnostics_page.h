#pragma once

#include "core/diagnostics/auth_diagnostic_event.h"
#include "features/diagnostics/diagnostics_sources.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class ElidedLabel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One "key: value" line of the environment summary. From 380 px of width on it is one row (the key
// taking the remaining width, the value elided on one line); narrower, the key stands above the
// value, which is then selectable. 8 px of space follow the line.
class DiagnosticsLine final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowMinWidth = 380;

    DiagnosticsLine(const QString &key, const QString &value, QWidget *parent = nullptr);

    [[nodiscard]] bool isStacked() const { return _stacked; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _applyWidth(int width);

    QWidget *_row;
    QWidget *_column;
    bool _stacked = false;
};

// One recorded account event: "time  operation  safeCode[  requestId]" in the body-small style.
class AuthDiagnosticLine final : public QWidget {
    Q_OBJECT
public:
    explicit AuthDiagnosticLine(const AuthDiagnosticEvent &event, QWidget *parent = nullptr);

    [[nodiscard]] static QString lineText(const AuthDiagnosticEvent &event);
    [[nodiscard]] QString text() const;

private:
    QLabel *_label;
};

// "/diagnostics": the build and environment summary, recent account events, and one button that
// copies a safe JSON export to the clipboard. Reads the optional runtime parts (API client, voice
// runtime, health controller, screen-share diagnostics) only when they already exist; follows the
// recorded account events.
class DiagnosticsPage final : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticsPage(DiagnosticsSources sources, QWidget *parent = nullptr);
    ~DiagnosticsPage() override;

    // Builds the export and puts it on the clipboard; does nothing while a copy runs.
    QCoro::Task<void> copyDiagnostics();

    [[nodiscard]] bool isCopying() const { return _copying; }
    // The last message shown in a message bar.
    [[nodiscard]] QString message() const { return _lastMessage; }

signals:
    // The router goes back to the previous page, or to "/" when there is none.
    void backRequested();

private:
    void _rebuild();
    void _showMessage(const QString &text);
    [[nodiscard]] QString _voiceStagesText() const;

    DiagnosticsSources _sources;
    bool _copying = false;
    bool _voiceStagesExpanded = false;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void fitBodyHeight();

    QWidget *_body = nullptr;
    QWidget *_panelContent = nullptr;
    QVBoxLayout *_content = nullptr;
    QPushButton *_copyButton = nullptr;
    QString _lastMessage;
};
