/*
 * Paints an icon as one character of the packaged icon font, or as a stroke drawing when that font
 * cannot be loaded. paint() chooses by iconFamily(), whose answer is worked out once and shared by
 * later calls; the font path turns the icon into text through codePoint(), the other goes to
 * strokeFallback(). icon() runs the same paint() on a pixmap to make a QIcon. The first call that
 * needs the family has to come after the QGuiApplication exists, because an empty answer is kept
 * as well.
 */
#include "design/widgets/vantrel_icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// strokeFallback() never lets the pen go below 1: a side of 24 gives 2.16, a side of 10 gives 1
// and not 0.9.
constexpr double kStroke = 0.09; // of the box size
constexpr char kFontResource[] = ":/fonts/MaterialIcons-Regular.ttf";

// The family of the packaged icon font, registered on first use; empty without it.
QString loadIconFont()
{
    // The font database needs a QGuiApplication. Without one the family is empty, and iconFamily()
    // keeps that answer for the rest of the process.
    if (!QGuiApplication::instance()) {
        return {};
    }
    QFile file(QString::fromLatin1(kFontResource));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Data that Qt cannot load as a font gives the id -1, which ends in the same empty family as a
    // missing resource.
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

const QString &iconFamily()
{
    // Initialised on the first call only, so the font is read and registered at most once and a
    // failed load is not tried again.
    static const QString family = loadIconFont();
    return family;
}

// The outline is a rounded bar with a circle over it. In a box of 100 by 100 the bar spans y 45 to
// 78 and the circle y 22 to 62, so they overlap; simplified() merges them, or the stroke would
// also show the edges inside the cloud.
QPainterPath cloud(const QRectF &b)
{
    QPainterPath path;
    const double w = b.width();
    const double h = b.height();
    path.addRoundedRect(QRectF(b.left() + 0.12 * w, b.top() + 0.45 * h, 0.76 * w, 0.33 * h), 0.16 * h, 0.16 * h);
    path.addEllipse(QRectF(b.left() + 0.32 * w, b.top() + 0.22 * h, 0.4 * w, 0.4 * h));
    return path.simplified();
}

// Draws with coordinates given as fractions of a centred square, so one set of numbers serves
// every size. The save() and restore() pair keeps the pen, brush and render hint from leaking into
// the caller's painter, which is why the cases break and do not return.
void strokeFallback(QPainter &painter, VantrelIcon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the square, so an oblong box does not stretch the icon: a box of 40 by
    // 20 at the origin gives s = 20 and a square from (10, 0) to (30, 20).
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPen pen(color, std::max(1.0, kStroke * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Maps a fraction of the square to painter coordinates, y growing downwards: in a square of 20
    // at (10, 0), at(0.2, 0.5) is the point (14, 10).
    const auto at = [&b](double x, double y) { return QPointF(b.left() + x * b.width(), b.top() + y * b.height()); };
    switch (icon) {
    case VantrelIcon::back:
        painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        painter.drawPolyline(QPolygonF{at(0.48, 0.22), at(0.2, 0.5), at(0.48, 0.78)});
        break;
    case VantrelIcon::refresh:
        // Qt takes arc angles in sixteenths of a degree, counterclockwise from three o'clock. This
        // arc runs from 60 degrees through 300 more, which leaves a gap at the upper right with
        // the arrow head at its upper end.
        painter.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 60 * 16, 300 * 16);
        painter.drawPolyline(QPolygonF{at(0.62, 0.14), at(0.66, 0.26), at(0.54, 0.32)});
        break;
    case VantrelIcon::help:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawArc(QRectF(at(0.38, 0.28), at(0.62, 0.5)), 0, 200 * 16);
        // Starts where the arc has its zero angle, at the middle of its right edge (y = (0.28 +
        // 0.5) / 2 = 0.39), so the hook and the stem join.
        painter.drawLine(at(0.62, 0.39), at(0.5, 0.56));
        // With a round cap a single point comes out as a dot as wide as the pen.
        painter.drawPoint(at(0.5, 0.7));
        break;
    case VantrelIcon::cloudSync:
    case VantrelIcon::cloudDone:
    case VantrelIcon::cloudOff:
        painter.drawPath(cloud(b));
        // The three cloud icons share the outline and differ only in the mark: a check, an open
        // arc, or a slash across the square.
        if (icon == VantrelIcon::cloudDone) {
            painter.drawPolyline(QPolygonF{at(0.38, 0.6), at(0.47, 0.68), at(0.62, 0.52)});
        } else if (icon == VantrelIcon::cloudSync) {
            painter.drawArc(QRectF(at(0.4, 0.5), at(0.6, 0.7)), 90 * 16, 270 * 16);
        } else {
            painter.drawLine(at(0.15, 0.15), at(0.85, 0.85));
        }
        break;
    case VantrelIcon::errorOutline:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawLine(at(0.5, 0.3), at(0.5, 0.56));
        painter.drawPoint(at(0.5, 0.7));
        break;
    case VantrelIcon::soundWave:
        for (int i = 0; i < 5; ++i) {
            const double x = 0.2 + i * 0.15;
            // For i = 0 to 4 the half heights are 0.14, 0.28, 0.24, 0.28 and 0.14, so the bars are
            // symmetrical about the middle one at x = 0.5.
            const double half = (i % 2 == 0 ? 0.14 : 0.28) + (i == 2 ? 0.1 : 0);
            painter.drawLine(at(x, 0.5 - half), at(x, 0.5 + half));
        }
        break;
    case VantrelIcon::sensors:
        painter.drawPoint(at(0.5, 0.5));
        // Arcs starting at -45 degrees face right and those starting at 135 face left, each 90
        // degrees wide. The two rectangles give radii of 0.2 and 0.38, so two waves stand on
        // either side of the dot.
        painter.drawArc(QRectF(at(0.3, 0.3), at(0.7, 0.7)), -45 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.3, 0.3), at(0.7, 0.7)), 135 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.12, 0.12), at(0.88, 0.88)), -45 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.12, 0.12), at(0.88, 0.88)), 135 * 16, 90 * 16);
        break;
    case VantrelIcon::park:
        painter.drawPolygon(QPolygonF{at(0.5, 0.12), at(0.8, 0.62), at(0.2, 0.62)});
        painter.drawLine(at(0.5, 0.62), at(0.5, 0.88));
        break;
    case VantrelIcon::more:
        // The brush was switched off above, and without one these dots would be drawn as small
        // rings.
        painter.setBrush(color);
        for (double y : {0.25, 0.5, 0.75}) {
            painter.drawEllipse(at(0.5, y), 0.04 * s, 0.04 * s);
        }
        break;
    case VantrelIcon::travel:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        // The corners are mirrored through (0.5, 0.5), which makes a slim diamond, like a compass
        // needle, centred in the circle.
        painter.drawPolygon(QPolygonF{at(0.66, 0.34), at(0.56, 0.56), at(0.34, 0.66), at(0.44, 0.44)});
        break;
    // Icons with no drawing of their own share this plain rounded square, and so will a new
    // enumerator until it gets a case here.
    default:
        painter.drawRoundedRect(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 0.16 * s, 0.16 * s);
        break;
    }
    painter.restore();
}

} // namespace

char32_t VantrelIcons::codePoint(VantrelIcon icon)
{
    // Each enumerator has its case and there is no default, so a compiler that checks enum
    // switches can report one that was left out. Some icons share a glyph, so a code point does
    // not lead back to a single icon.
    switch (icon) {
    case VantrelIcon::back: return 0xe5c4;
    case VantrelIcon::refresh: return 0xe5d5;
    case VantrelIcon::help: return 0xe8fd;
    case VantrelIcon::cloudSync: return 0xeb5a;
    case VantrelIcon::cloudDone: return 0xe2bf;
    case VantrelIcon::cloudOff: return 0xe2c1;
    case VantrelIcon::errorOutline: return 0xe001;
    case VantrelIcon::soundWave: return 0xe1b8;
    case VantrelIcon::sensors: return 0xe51e;
    case VantrelIcon::park: return 0xea63;
    case VantrelIcon::more: return 0xe5d4;
    case VantrelIcon::travel: return 0xe87a;
    case VantrelIcon::dashboard: return 0xe871;
    case VantrelIcon::personAddAlt: return 0xef65;
    case VantrelIcon::autoAwesome: return 0xe65f;
    case VantrelIcon::addHomeWork: return 0xf8ed;
    case VantrelIcon::meetingRoom: return 0xeb4f;
    // The same glyph as soundWave, but only with the font: in the stroke drawing soundWave has its
    // bars and this one gets the rounded square. The pairs more and moreVert, and travel and
    // explore, part in the same way.
    case VantrelIcon::graphicEq: return 0xe1b8;
    case VantrelIcon::autoFixHigh: return 0xe663;
    case VantrelIcon::historyEdu: return 0xea3e;
    case VantrelIcon::homeWork: return 0xea09;
    case VantrelIcon::timeline: return 0xe922;
    case VantrelIcon::group: return 0xe7ef;
    case VantrelIcon::travelExplore: return 0xe2db;
    case VantrelIcon::forum: return 0xe0bf;
    case VantrelIcon::libraryMusic: return 0xe030;
    case VantrelIcon::hub: return 0xe9f4;
    case VantrelIcon::centerFocus: return 0xe3b4;
    case VantrelIcon::headphones: return 0xf01f;
    case VantrelIcon::moreHorizontal: return 0xe5d3;
    case VantrelIcon::accountCircle: return 0xe853;
    case VantrelIcon::settings: return 0xe8b8;
    case VantrelIcon::adminPanel: return 0xef3d;
    case VantrelIcon::logout: return 0xe9ba;
    case VantrelIcon::close: return 0xe5cd;
    case VantrelIcon::dragIndicator: return 0xe945;
    case VantrelIcon::speed: return 0xe9e4;
    case VantrelIcon::sync: return 0xe627;
    case VantrelIcon::lock: return 0xe897;
    case VantrelIcon::addHome: return 0xf8eb;
    case VantrelIcon::explore: return 0xe87a;
    case VantrelIcon::landscape: return 0xe3f7;
    case VantrelIcon::notes: return 0xe26c;
    case VantrelIcon::personAdd: return 0xe7fe;
    case VantrelIcon::check: return 0xe5ca;
    case VantrelIcon::checkCircle: return 0xe86c;
    case VantrelIcon::chevronRight: return 0xe5cc;
    case VantrelIcon::expandMore: return 0xe5cf;
    case VantrelIcon::contentCopy: return 0xe14d;
    case VantrelIcon::link: return 0xe157;
    case VantrelIcon::edit: return 0xe3c9;
    case VantrelIcon::deleteOutline: return 0xe872;
    case VantrelIcon::thumbUp: return 0xe8dc;
    case VantrelIcon::thumbDown: return 0xe8db;
    case VantrelIcon::block: return 0xe14b;
    case VantrelIcon::construction: return 0xea3c;
    case VantrelIcon::add: return 0xe145;
    case VantrelIcon::home: return 0xe88a;
    case VantrelIcon::sailing: return 0xe502;
    case VantrelIcon::key: return 0xe73c;
    case VantrelIcon::info: return 0xe88f;
    case VantrelIcon::swap: return 0xe8d4;
    case VantrelIcon::flag: return 0xe153;
    case VantrelIcon::linkOff: return 0xe16f;
    case VantrelIcon::remove: return 0xe15b;
    case VantrelIcon::mic: return 0xe029;
    case VantrelIcon::stop: return 0xe047;
    case VantrelIcon::playArrow: return 0xe037;
    case VantrelIcon::audioFile: return 0xe3a1;
    case VantrelIcon::upload: return 0xe2c6;
    case VantrelIcon::download: return 0xe2c4;
    case VantrelIcon::image: return 0xe3f4;
    case VantrelIcon::movie: return 0xe02c;
    case VantrelIcon::micOff: return 0xe02b;
    case VantrelIcon::volumeUp: return 0xe050;
    case VantrelIcon::volumeOff: return 0xe04f;
    case VantrelIcon::tune: return 0xe429;
    case VantrelIcon::callEnd: return 0xe0b1;
    case VantrelIcon::login: return 0xea77;
    case VantrelIcon::tv: return 0xe333;
    case VantrelIcon::moreVert: return 0xe5d4;
    case VantrelIcon::speaker: return 0xe32d;
    case VantrelIcon::restore: return 0xe8ba;
    case VantrelIcon::personOutline: return 0xe7ff;
    case VantrelIcon::pause: return 0xe034;
    case VantrelIcon::skipPrevious: return 0xe045;
    case VantrelIcon::skipNext: return 0xe044;
    case VantrelIcon::equalizer: return 0xe01d;
    case VantrelIcon::send: return 0xe163;
    case VantrelIcon::zoomIn: return 0xe8ff;
    case VantrelIcon::zoomOut: return 0xe900;
    case VantrelIcon::musicNote: return 0xe405;
    case VantrelIcon::person: return 0xe7fd;
    case VantrelIcon::restart: return 0xf053;
    case VantrelIcon::shield: return 0xe9e0;
    case VantrelIcon::screenShare: return 0xe0e2;
    case VantrelIcon::fullscreen: return 0xe5d0;
    case VantrelIcon::fullscreenExit: return 0xe5d1;
    case VantrelIcon::pictureInPicture: return 0xe8aa;
    case VantrelIcon::desktop: return 0xe30c;
    case VantrelIcon::window: return 0xe069;
    case VantrelIcon::visibility: return 0xe8f4;
    }
    // Reached only by a value outside the named enumerators; it gives the glyph of
    // VantrelIcon::more, so callers still have a character to draw.
    return 0xe5d4;
}

bool VantrelIcons::hasIconFont()
{
    // Asking is enough to load the font if nothing has done so yet, so this too must wait for the
    // QGuiApplication.
    return !iconFamily().isEmpty();
}

QString VantrelIcons::iconFontFamily()
{
    return iconFamily();
}

void VantrelIcons::paint(QPainter &painter, VantrelIcon icon, const QRectF &box, const QColor &color)
{
    const QString &family = iconFamily();
    if (family.isEmpty()) {
        strokeFallback(painter, icon, box, color);
        return;
    }
    const double s = std::min(box.width(), box.height());
    // An empty box draws nothing; the lower limit on the pixel size below would otherwise still
    // put a tiny glyph there.
    if (s <= 0) {
        return;
    }
    painter.save();
    QFont font(family);
    // A pixel size ties the glyph to the box whatever the screen's point scaling. It has to be a
    // whole number above zero, so 22.5 becomes 23 and 0.3 becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(s))));
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(color);
    // fromUcs4() reads through a pointer, so the code point needs a variable whose address can be
    // taken.
    const char32_t point = codePoint(icon);
    // The same centred square as in strokeFallback(), so an icon keeps its place whichever way it
    // is drawn.
    painter.drawText(QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), Qt::AlignCenter,
                     QString::fromUcs4(&point, 1));
    painter.restore();
}

// The pixmap has twice the pixels asked for, so it stays sharp on a screen scaled by 2: a size of
// 24 gives 48 by 48 pixels that count as 24 by 24.
QIcon VantrelIcons::icon(VantrelIcon icon, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    // A new pixmap has undefined contents, and the glyph covers only part of it.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed again and handed to the
        // QIcon.
        QPainter painter(&pixmap);
        paint(painter, icon, QRectF(0, 0, size * 2, size * 2), color);
    }
    // Set after painting on purpose: with the ratio already at 2 the painter would count in
    // logical units, and a box of 48 would reach far outside the 24 available.
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}
