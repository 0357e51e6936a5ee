/*
 * Registers a substitution list for the theme's family name and makes that family the application
 * font, so a widget without a font of its own is drawn with an installed face from the list.
 */
#include "app/bootstrap/application_font.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

void installApplicationFont(QApplication &app)
{
    QFont::insertSubstitutions(QStringLiteral("VantrelSans"),
                               {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                                QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                                QStringLiteral("PingFang SC"), QStringLiteral("sans-serif")});
    QFont font(QStringLiteral("VantrelSans"));
    font.setStyleHint(QFont::SansSerif);
    app.setFont(font);
}
