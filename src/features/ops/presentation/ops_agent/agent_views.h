#pragma once

// The pieces the agent screens share: the card frame, the notice line, the reason dialog and
// the platform's save dialog for reports.

#include "features/ops/ops_agent/report_download_io.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QBoxLayout;
class QWidget;

// A bordered card: the title (large title style), a progress line while loading, the failure as a
// notice, then the children stretched to its width. Named `key`.
[[nodiscard]] QWidget *agentCard(const QString &title, const QList<QWidget *> &children, bool loading,
                                 const std::optional<QString> &failure, const QString &key, QWidget *parent);
// Puts `fresh` in the place of `current` (an agentCard or a notice) unless both show the same
// content; then `current` stays, with its open sections and its selected text, and only takes
// the loading line and the failure of `fresh`. Sections open in `current` stay open in `fresh`.
void agentReplaceCard(QBoxLayout *layout, QPointer<QWidget> &current, QWidget *fresh);
// One plain text block with a little space above and below.
[[nodiscard]] QWidget *agentNotice(const QString &text, QWidget *parent, const QString &key = {});
// A selectable plain text.
[[nodiscard]] QWidget *agentSelectable(const QString &text, QWidget *parent);
// A section collapsed at first: its title as a toggle, then the texts.
[[nodiscard]] QWidget *agentCollapsible(const QString &title, const QStringList &texts, const QString &key,
                                        QWidget *parent);

// The reason for an operator write: a modal dialog titled `title` whose "确认" is enabled only
// while the trimmed text is not empty; the trimmed reason, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> agentReason(QWidget *context, QString title);

// The platform's save dialog over `context` (no filter, no starting folder).
[[nodiscard]] AgentReportPathChooser agentSaveDialog(QWidget *context);
