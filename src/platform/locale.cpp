/*
 * Routes locale reads through a replaceable layer and keeps the program's own date separator and
 * patterns in file-scope state. The default layer reads the system locale's short-date format and
 * ignores writes. setLocaleLayer swaps the layer that localeLayer and GetsysDateFormat read.
 * setProgramDateFormat fills the state that the getters read. formatDate converts the stored short
 * pattern into Qt notation with qtDatePattern before formatting.
 */
#include "platform/locale.h"

#include <QLocale>

namespace platform {

namespace {

class DesktopLocale : public LocaleLayer
{
public:
    QString shortDatePattern() override { return QLocale::system().dateFormat(QLocale::ShortFormat); }
    // Linux keeps date formats per program (LC_TIME of each process): nothing is shared to change.
    void setUserDateTime(const QString &, const QString &) override {}
};

DesktopLocale desktop;
// Points at the desktop layer until another is installed; it is never null, because setLocaleLayer
// turns nullptr back into &desktop.
LocaleLayer *current = &desktop;

struct DateFormat {
    QChar separator = QLatin1Char('-');
    QString shortPattern = QStringLiteral("yyyy-mm-dd");
    QString longPattern = QStringLiteral("yyyy-mm-dd");
};
DateFormat programFormat;

} // namespace

LocaleLayer &localeLayer()
{
    return *current;
}

void setLocaleLayer(LocaleLayer *layer)
{
    current = layer ? layer : &desktop;
}

QString GetsysDateFormat()
{
    const QString p = current->shortDatePattern();
    // Eleven characters is the most kept: "yyyy/MM/dd" (10) comes back as it is, a 12-character
    // pattern comes back empty.
    return p.size() > 11 ? QString() : p;
}

void setProgramDateFormat(QChar separator, const QString &shortPattern, const QString &longPattern)
{
    programFormat.separator = separator;
    programFormat.shortPattern = shortPattern;
    programFormat.longPattern = longPattern;
}

QChar programDateSeparator()
{
    return programFormat.separator;
}

QString programShortDateFormat()
{
    return programFormat.shortPattern;
}

QString programLongDateFormat()
{
    return programFormat.longPattern;
}

QString qtDatePattern(const QString &pattern, QChar separator)
{
    QString out;
    out.reserve(pattern.size());
    // Each m or M becomes M and each '/' becomes the separator; every other character passes
    // unchanged. With '.' as separator, "yyyy/mm/dd" becomes "yyyy.MM.dd", while "yyyy-mm-dd"
    // becomes "yyyy-MM-dd" and keeps its dashes.
    for (const QChar c : pattern) {
        if (c == QLatin1Char('m') || c == QLatin1Char('M'))
            out += QLatin1Char('M');
        else if (c == QLatin1Char('/'))
            out += separator;
        else
            out += c;
    }
    return out;
}

QString formatDate(const QDate &date)
{
    // The separator only replaces '/' in the short pattern, so with the default "yyyy-mm-dd" a
    // date prints with dashes whatever separator is stored.
    return date.toString(qtDatePattern(programFormat.shortPattern, programFormat.separator));
}

} // namespace platform
