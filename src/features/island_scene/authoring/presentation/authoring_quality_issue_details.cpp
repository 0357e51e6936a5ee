/*
 * Draws one job's quality details as a load button, an error line after a failed read and the
 * advice lines once there are some. Everything is read from the controller in the constructor and
 * no change signal is followed, so an instance shows a single moment. The workspace panel builds a
 * new card, and with it a new instance, when the loading, failed or loaded state changes.
 */
#include "features/island_scene/authoring/presentation/authoring_quality_issue_details.h"

#include "base/async/shared_future.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/presentation/authoring_panel_text.h"
#include "features/island_scene/authoring/views/authoring_panel_view.h"

#include <QVBoxLayout>

namespace T = VantrelControlTokens;

AuthoringQualityIssueDetails::AuthoringQualityIssueDetails(std::shared_ptr<AuthoringContinuityController> controller,
                                                           QString jobId, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const bool loading = controller->qualityLoading(jobId);
    const std::optional<AuthoringQualityView> view = controller->qualityFor(jobId);
    auto *load = new VantrelButton({.text = authoringQualityButtonText(loading, view.has_value()),
                                    .kind = VantrelButton::Kind::quiet,
                                    .key = QStringLiteral("authoring-quality-") + jobId},
                                   this);
    // Disabled during a read, so a second press cannot start another one.
    load->setEnabled(!loading);
    // The connection lives as long as this widget; a strong pointer in it would keep the
    // controller alive just as long.
    const std::weak_ptr<AuthoringContinuityController> weak = controller;
    connect(load, &QAbstractButton::clicked, this, [weak, jobId] {
        if (const auto held = weak.lock()) {
            async::spawn(held->loadQualityExplicit(jobId));
        }
    });
    column->addWidget(load, 0, Qt::AlignLeft);
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    // Checked apart from view, so the error line and advice that is still held can appear
    // together.
    if (controller->qualityFailed(jobId)) {
        column->addWidget(authoring_panel::text(this, QStringLiteral("未能读取质量详情，请重试。"),
                                                theme->textTheme.bodySmall, T::error));
    }
    if (view) {
        for (const QString &line : authoringQualityLines(*view)) {
            column->addWidget(authoring_panel::text(this, line, theme->textTheme.bodySmall, T::ink));
        }
    }
}
