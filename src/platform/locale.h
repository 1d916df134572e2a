#pragma once
#include <QChar>
#include <QDate>
#include <QString>

// The locale settings behind the date-format adjustment, and the program's own date format.
namespace platform {

// What the adjustment reads and writes of the desktop's locale. The desktop form is installed
// by default; tests install a fake.
class LocaleLayer
{
public:
    virtual ~LocaleLayer() = default;
    // The system default locale's short-date pattern, in its own notation ("yyyy/M/d").
    virtual QString shortDatePattern() = 0;
    // Sets the current user's short-date and time patterns for every program and announces the
    // change. On Linux there is no such shared setting: the desktop form changes nothing.
    virtual void setUserDateTime(const QString &shortDate, const QString &time) = 0;
};

LocaleLayer &localeLayer();
// Installs a layer; nullptr puts the desktop's back. The caller keeps ownership.
void setLocaleLayer(LocaleLayer *layer);

// The system's short-date pattern as read into a 12-character buffer: a pattern that does not
// fit (more than 11 characters) reads as empty, as the failed read would.
QString GetsysDateFormat();

// The program's own date formatting, in the toolkit's notation ("yyyy-mm-dd": m is the month,
// '/' stands for the separator). Until it is set: '-' and "yyyy-mm-dd".
void setProgramDateFormat(QChar separator, const QString &shortPattern, const QString &longPattern);
QChar programDateSeparator();
QString programShortDateFormat();
QString programLongDateFormat();
// A date in the program's short pattern.
QString formatDate(const QDate &date);
// A pattern of the toolkit's notation in Qt's (m -> M, '/' -> the separator).
QString qtDatePattern(const QString &pattern, QChar separator);

} // namespace platform
