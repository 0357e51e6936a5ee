#pragma once

// SceneWorldUnavailablePanel: shown in place of the scene when the scene world cannot run, with
// the failure code the owner last received. A few words chosen by the code, a retry of the current
// island, the service's web app and, for runtime problems, the renderer runtime's download page.
// The code itself is never shown.

#include <QUrl>
#include <QWidget>

#include <functional>

class SceneWorldUnavailablePanel final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString code;
        std::function<void()> onRetry;
        // The platform hosts the native scene world: the runtime hints and the two links show.
        bool nativeScenePlatform = true;
        QUrl webApp;
        QUrl runtimeDownload;
        // Opens an address in the system browser; false when it could not.
        std::function<bool(const QUrl &)> open;
    };

    static constexpr const char *title = "小岛场景暂时不可用";
    static constexpr const char *retryLabel = "重试当前岛屿";
    static constexpr const char *webAppLabel = "打开网页版";
    static constexpr const char *installLabel = "安装渲染组件";
    static constexpr const char *openFailed = "暂时无法打开浏览器，请稍后重试。";

    explicit SceneWorldUnavailablePanel(Options options, QWidget *parent = nullptr);

    // The hint shown for a code (none for most codes) and whether the install action shows.
    [[nodiscard]] static QString hintFor(const QString &code, bool nativeScenePlatform);
    [[nodiscard]] static QString retainedHintFor(const QString &code);
    [[nodiscard]] static bool offersInstall(const QString &code, bool nativeScenePlatform);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _open(const QUrl &address);

    Options _options;
};
