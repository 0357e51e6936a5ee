#pragma once

// The client's icons: glyphs of the Material icon font (packaged with the client), drawn in the
// colour asked for. Without the font (a build that did not find it) each icon falls back to a
// simple stroke drawing, so nothing shows a missing-glyph box.
//
//   VantrelIcons::paint(painter, VantrelIcon::meetingRoom, QRectF(12, 12, 22, 22), ink);
//   button->setIcon(VantrelIcons::icon(VantrelIcon::close, QColor(0x5B7A99), 20));

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

enum class VantrelIcon {
    // The first twelve, drawn by strokes where the font is missing.
    back,
    refresh,
    help,
    cloudSync,
    cloudDone,
    cloudOff,
    errorOutline,
    soundWave,
    sensors,
    park,
    more,
    travel,
    // The island's panels.
    dashboard,
    personAddAlt,
    autoAwesome,
    addHomeWork,
    meetingRoom,
    graphicEq,
    autoFixHigh,
    historyEdu,
    homeWork,
    timeline,
    group,
    travelExplore,
    forum,
    libraryMusic,
    // The HUD and its menus.
    hub,
    centerFocus,
    headphones,
    moreHorizontal,
    accountCircle,
    settings,
    adminPanel,
    logout,
    close,
    dragIndicator,
    speed,
    sync,
    lock,
    addHome,
    explore,
    // Panels and forms.
    landscape,
    notes,
    personAdd,
    check,
    checkCircle,
    chevronRight,
    expandMore,
    contentCopy,
    link,
    edit,
    deleteOutline,
    thumbUp,
    thumbDown,
    block,
    construction,
    add,
    home,
    sailing,
    key,
    info,
    swap,
    flag,
    linkOff,
    remove,
    // Recording and playback.
    mic,
    stop,
    playArrow,
    audioFile,
    upload,
    download,
    image,
    movie,
    // Voice.
    micOff,
    volumeUp,
    volumeOff,
    tune,
    callEnd,
    login,
    tv,
    moreVert,
    speaker,
    restore,
    personOutline,
    // Music playback.
    pause,
    skipPrevious,
    skipNext,
    equalizer,
    // Dialogs.
    send,
    zoomIn,
    zoomOut,
    musicNote,
    person,
    restart,
    shield,
    // Screen sharing.
    screenShare,
    fullscreen,
    fullscreenExit,
    pictureInPicture,
    desktop,
    window,
    visibility,
};

namespace VantrelIcons {

void paint(QPainter &painter, VantrelIcon icon, const QRectF &box, const QColor &color);
[[nodiscard]] QIcon icon(VantrelIcon icon, const QColor &color, int size = 24);
// The font's code point of the icon.
[[nodiscard]] char32_t codePoint(VantrelIcon icon);
// Whether the icon font was packaged and loaded.
[[nodiscard]] bool hasIconFont();
[[nodiscard]] QString iconFontFamily();

} // namespace VantrelIcons
