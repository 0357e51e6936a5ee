#pragma once

#include "features/ai_stylist/domain/ai_stylist_models.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class AiStylistRepository;

// The stylist of one island: the plans of the last request and the preview of one of them. Each
// operation supersedes the one before: only the newest request's answer counts.
class AiStylistController final : public QObject {
    Q_OBJECT

public:
    AiStylistController(QString islandId, std::shared_ptr<AiStylistRepository> repository);
    ~AiStylistController() override;

    [[nodiscard]] const AiStylistState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // True when plans arrived and are shown. A failure brings the state before back, with it.
    QCoro::Task<bool> loadPlans(AiStyleOptions options, std::optional<QString> prompt);
    // True when a preview arrived and is shown; asked with the prompt of the last plan request.
    QCoro::Task<bool> previewPlan(AiStylePlan plan, AiStyleOptions options);
    // Drops the preview and any request still running.
    void clearPreview();
    void dispose();

signals:
    void changed();

private:
    void setState(AiStylistState state);

    QString _islandId;
    std::shared_ptr<AiStylistRepository> _repository;
    AiStylistState _state;
    quint64 _generation = 0;
    bool _disposed = false;
};
