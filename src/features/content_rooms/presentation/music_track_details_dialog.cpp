/*
 * Asks for the title and the optional artist of a picked music file before it is uploaded. The
 * constructor fills the title from the file name, and the confirm button and the Return key in
 * either field all lead to confirm(). That method stores the trimmed values and then closes the
 * dialog as accepted. Until then details() is empty, so a caller that reads it after a cancel gets
 * nothing.
 */
#include "features/content_rooms/presentation/music_track_details_dialog.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_text_field.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/content_rooms/media/content_media_draft.h"
#include "shared/formatters/time_labels.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kContentWidth = 360;

} // namespace

QString MusicTrackDetailsDialog::titleFromFile(const QString &fileName)
{
    // "song.live.mp3" gives "song.live", as only the last dot counts. ".mp3" has its dot at 0 and
    // stays whole, a name without a dot gives -1 and stays whole, and " .mp3" leaves only a space,
    // so the fallback title is used.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString stem = (dot > 0 ? fileName.left(dot) : fileName).trimmed();
    return stem.isEmpty() ? QStringLiteral("未命名音乐") : stem;
}

MusicTrackDetailsDialog::MusicTrackDetailsDialog(const ContentMediaDraft &draft, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("加入岛屿歌单"), .key = QStringLiteral("music-track-details"),
                     .width = kContentWidth},
                    parent)
{
    setModal(true);
    const auto theme = VantrelTheme::of(this);
    // A missing or negative duration is shown as zero length.
    const QString length = mediaDurationLabel(std::chrono::milliseconds(std::max<qint64>(0, draft.durationMs.value_or(0))));
    auto *file = new VantrelText(draft.fileName + QStringLiteral(" · ") + length,
                                 VantrelText::tinted(theme->textTheme.bodyMedium, VantrelControlTokens::mutedInk), card(),
                                 2);
    file->setObjectName(QStringLiteral("music-track-details-file"));
    bodyLayout()->addWidget(file);
    _title = new VantrelTextField({.label = QStringLiteral("曲名"),
                                   .icon = VantrelIcon::musicNote,
                                   .key = QStringLiteral("music-track-title"),
                                   .maximumLength = titleLength},
                                  card());
    _title->setText(titleFromFile(draft.fileName));
    bodyLayout()->addWidget(_title);
    _artist = new VantrelTextField({.label = QStringLiteral("作者（可选）"),
                                    .icon = VantrelIcon::person,
                                    .key = QStringLiteral("music-track-artist"),
                                    .maximumLength = artistLength},
                                   card());
    bodyLayout()->addWidget(_artist);

    auto *cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("music-track-details-cancel")});
    _confirm = addAction({.text = QStringLiteral("开始上传"), .kind = VantrelButton::Kind::primary,
                          .key = QStringLiteral("music-track-details-confirm")});
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QAbstractButton::clicked, this, &MusicTrackDetailsDialog::confirm);
    connect(_title->lineEdit(), &QLineEdit::returnPressed, this, &MusicTrackDetailsDialog::confirm);
    connect(_artist->lineEdit(), &QLineEdit::returnPressed, this, &MusicTrackDetailsDialog::confirm);
    _title->lineEdit()->setFocus();
    // The prefilled title is selected, so typing replaces it at once.
    _title->lineEdit()->selectAll();
}

QLineEdit *MusicTrackDetailsDialog::titleField() const
{
    return _title->lineEdit();
}

QLineEdit *MusicTrackDetailsDialog::artistField() const
{
    return _artist->lineEdit();
}

void MusicTrackDetailsDialog::confirm()
{
    const QString title = _title->text().trimmed();
    // A title of spaces only counts as empty: the dialog stays open and nothing is stored.
    if (title.isEmpty()) {
        return;
    }
    const QString artist = _artist->text().trimmed();
    // Stored before accept(), because whoever is told that the dialog finished may read details()
    // right then. A blank artist becomes nullopt, not an empty string.
    _details = MusicTrackDetails{title, artist.isEmpty() ? std::nullopt : std::optional<QString>(artist)};
    accept();
}
