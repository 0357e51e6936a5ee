/*
 * Builds the cards, notices and collapsible sections of the agent column, swaps rebuilt cards in,
 * and asks for a reason or a file path. agentCard() marks its loading line and failure notice as
 * status parts. agentReplaceCard() leaves those out when it compares the old card with the new
 * one, then either copies just their state across or replaces the whole card. The two dialog
 * coroutines store their answer in shared memory through a signal, because the dialog is gone by
 * the time they resume.
 */
#include "features/ops/presentation/ops_agent/agent_views.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_dialog.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kReasonLength = 200;
constexpr int kReasonLines = 3;
// A dynamic property set by agentCard() on its loading line and failure notice; the comparison and
// the update in agentReplaceCard() both depend on it.
constexpr const char *kStatusPart = "agentCardStatus";

bool isStatusPart(const QWidget *widget, const QWidget *card)
{
    // Walks up through the parents, so a widget nested inside a marked one counts as status too.
    // The card itself isn't tested.
    for (const QWidget *w = widget; w && w != card; w = w->parentWidget()) {
        if (w->property(kStatusPart).toBool())
            return true;
    }
    return false;
}

// What a card shows, its loading line and failure aside, and not whether its sections are open.
QStringList contentOf(const QWidget *card)
{
    QStringList parts{card->objectName()};
    for (const QWidget *widget : card->findChildren<QWidget *>()) {
        if (isStatusPart(widget, card))
            continue;
        // One entry per widget: an enabled QLabel named "a" with text "b" gives "QLabel|a|1|b".
        // Checked state and visibility are left out, so opening a section doesn't make a card
        // count as changed. A new kind of widget whose content matters needs its own branch below.
        QString part = QString::fromLatin1(widget->metaObject()->className()) + u'|' + widget->objectName() + u'|'
                       + QString::number(widget->isEnabled());
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            part += u'|' + label->text();
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            part += u'|' + button->text();
        } else if (const auto *choice = qobject_cast<const QComboBox *>(widget)) {
            part += u'|' + QString::number(choice->currentIndex());
            for (int i = 0; i < choice->count(); ++i)
                part += u'|' + choice->itemText(i);
        }
        parts << part;
    }
    return parts;
}

// Where a toggle stands in its card, by the names around it.
QString placeOf(const QWidget *widget, const QWidget *card)
{
    QString place;
    // Joins the object names from the card down: the toggle of a section "k" placed directly in
    // the card gives "k/k-toggle/". An unnamed widget on the way adds just "/", and toggles with
    // equal paths share one remembered state.
    for (const QWidget *w = widget; w && w != card; w = w->parentWidget())
        place.prepend(w->objectName() + u'/');
    return place;
}

} // namespace

// Takes over `fresh` in both cases: it is either put in the layout or deleted, so callers must not
// hold on to widgets inside it. When the old card is kept, its widgets also keep the signal
// connections they were built with.
void agentReplaceCard(QBoxLayout *layout, QPointer<QWidget> &current, QWidget *fresh)
{
    if (current && contentOf(current) == contentOf(fresh)) {
        // The same content: the card stays as it is (open sections, a selection in its texts)
        // and only follows the loading line and the failure.
        const QList<QWidget *> kept = current->findChildren<QWidget *>();
        const QList<QWidget *> given = fresh->findChildren<QWidget *>();
        for (QWidget *part : given) {
            if (!part->property(kStatusPart).toBool())
                continue;
            // Parts are paired by object name, so a card's key must stay the same between
            // rebuilds.
            for (QWidget *old : kept) {
                if (old->objectName() != part->objectName() || !old->property(kStatusPart).toBool())
                    continue;
                if (auto *label = qobject_cast<QLabel *>(old))
                    label->setText(qobject_cast<QLabel *>(part) ? qobject_cast<QLabel *>(part)->text() : QString());
                // isHidden() gives the state agentCard() set explicitly. isVisible() would be
                // false for every part here as long as the fresh card itself isn't on screen.
                old->setVisible(!part->isHidden());
            }
        }
        fresh->deleteLater();
        return;
    }
    if (current) {
        // New content: the sections that were open stay open.
        QHash<QString, bool> open;
        for (const QAbstractButton *toggle : current->findChildren<QAbstractButton *>()) {
            if (toggle->isCheckable())
                open.insert(placeOf(toggle, current), toggle->isChecked());
        }
        for (QAbstractButton *toggle : fresh->findChildren<QAbstractButton *>()) {
            const auto found = open.constFind(placeOf(toggle, fresh));
            // setChecked() emits toggled, which also shows the section's body. A section the old
            // card didn't have finds no entry and stays as it was built.
            if (toggle->isCheckable() && found != open.constEnd())
                toggle->setChecked(*found);
        }
    }
    replaceLater(layout, current, fresh);
}

// The card becomes the parent of each child, so none may be null. `key` is also used as a style
// sheet selector and as the prefix of the status parts' names.
QWidget *agentCard(const QString &title, const QList<QWidget *> &children, bool loading,
                   const std::optional<QString> &failure, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QWidget(parent);
    card->setObjectName(key);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }")
                            .arg(key, opsCssColor(theme->dividerColor.value_or(
                                          theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline)))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addWidget(opsText(title, theme->textTheme.titleLarge, card, 1));
    // Always there, shown as the section loads or fails: a poll that only loads again changes
    // nothing else of a card (agentReplaceCard).
    auto *progress = new VantrelProgressLine(
        {QColor::fromRgba(theme->colorScheme.primary),
         QColor::fromRgba(theme->colorScheme.primaryContainer.value_or(theme->colorScheme.surface))},
        card);
    progress->setObjectName(key + QStringLiteral("-progress"));
    progress->setProperty(kStatusPart, true);
    progress->setFixedHeight(4);
    progress->setIndeterminate();
    progress->setVisible(loading);
    layout->addWidget(progress);
    QWidget *failed = agentNotice(failure.value_or(QString()), card, key + QStringLiteral("-failure"));
    failed->setProperty(kStatusPart, true);
    failed->setVisible(failure.has_value());
    layout->addWidget(failed);
    for (QWidget *child : children) {
        child->setParent(card);
        layout->addWidget(child);
    }
    return card;
}

QWidget *agentNotice(const QString &text, QWidget *parent, const QString &key)
{
    const auto theme = VantrelTheme::of(parent);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, parent);
    label->setObjectName(key.isEmpty() ? QStringLiteral("agent-notice") : key);
    label->setContentsMargins(0, 4, 0, 4);
    return label;
}

QWidget *agentSelectable(const QString &text, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Starts closed. `key` has to be stable across rebuilds, since the open state is carried over by
// the names derived from it.
QWidget *agentCollapsible(const QString &title, const QStringList &texts, const QString &key, QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(key);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QPushButton *toggle = opsButton(title, OpsButtonKind::text, OpsIconName::expandMore, section);
    toggle->setObjectName(key + QStringLiteral("-toggle"));
    toggle->setCheckable(true);
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    auto *body = new QWidget(section);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 0, 0, 0);
    for (const QString &text : texts)
        bodyLayout->addWidget(agentSelectable(text, body));
    // Matches the unchecked toggle: the connection below reacts to changes only and wouldn't hide
    // the body at the start.
    body->setVisible(false);
    layout->addWidget(body);
    QObject::connect(toggle, &QPushButton::toggled, body, &QWidget::setVisible);
    return section;
}

// Gives the trimmed reason, or nullopt when the dialog is cancelled: "  restart " comes back as
// "restart".
QCoro::Task<std::optional<QString>> agentReason(QWidget *context, QString title)
{
    auto *dialog = new OpsDialog(title, QStringLiteral("agent-reason-dialog"), 420, context);
    auto *field = new OpsTextArea({.label = QStringLiteral("操作原因（必填）"),
                                   .key = QStringLiteral("agent-reason-field"),
                                   .maximumLength = kReasonLength,
                                   .maxLines = kReasonLines},
                                  dialog);
    dialog->body()->addWidget(field);
    dialog->addAction(QStringLiteral("取消"), OpsButtonKind::text, QDialog::Rejected);
    VantrelButton *confirm = dialog->addAction(QStringLiteral("确认"), OpsButtonKind::filled, QDialog::Accepted);
    confirm->setObjectName(QStringLiteral("agent-reason-confirm"));
    // textChanged hasn't fired yet, so the empty field has to disable the button here. Text of
    // spaces alone keeps it disabled.
    confirm->setEnabled(false);
    QObject::connect(field, &OpsTextArea::textChanged, confirm,
                     [confirm](const QString &text) { confirm->setEnabled(!text.trimmed().isEmpty()); });
    // Read before the dialog goes: it is deleted when it closes.
    auto reason = std::make_shared<QString>();
    QObject::connect(dialog, &QDialog::accepted, field, [reason, field] { *reason = field->text().trimmed(); });
    const int result = co_await openForResult(dialog);
    // The empty test also covers a dialog accepted by some way other than the confirm button.
    if (result != QDialog::Accepted || reason->isEmpty())
        co_return std::nullopt;
    co_return *reason;
}

namespace {

QCoro::Task<std::optional<QString>> chooseReportPath(QPointer<QWidget> context, QString suggestedName)
{
    auto *dialog = new QFileDialog(context, QString(), suggestedName);
    dialog->setObjectName(QStringLiteral("agent-report-save-dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    // Taken as it is chosen: the dialog deletes itself once it closes.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) { *chosen = file; });
    const int result = co_await openForResult(dialog);
    // Accepting isn't enough: without a fileSelected signal there is no path to return.
    if (result != QDialog::Accepted || !*chosen)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace

AgentReportPathChooser agentSaveDialog(QWidget *context)
{
    const QPointer<QWidget> guard(context);
    // The chooser may outlive the widget it was made for. The guard then turns null, and the
    // dialog opens without a parent instead of using a dangling pointer.
    return [guard](QString suggestedName) { return chooseReportPath(guard, suggestedName); };
}
