#include "app/appsettings.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

namespace {

QString read(const char *section, const char *key, const QString &def)
{
    IniFile ini(Tmylib::getpath() + QStringLiteral("lexorin.ini"));
    const QString v = lexorin::trimText(ini.value(QString::fromLatin1(section), QString::fromLatin1(key)));
    return v.isEmpty() ? def : v;
}

using AppSettings::webAddress;

// The vendor's server as the desktop may be handed it: a malformed base in lexorin.ini gives
// way to the built-in one rather than opening something unintended.
QString vendorBase()
{
    const QString base = Settings::serverBase();
    return webAddress(base + QStringLiteral("/")).isValid() ? base : Settings::defaultServerBase();
}

// An address from the settings; a malformed one falls back to the default.
QUrl address(const char *key, const QString &def)
{
    const QUrl url = webAddress(read("vendor", key, def));
    return url.isValid() ? url : QUrl(def, QUrl::StrictMode);
}

} // namespace

namespace AppSettings {

QUrl webAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return QUrl();
}

QString setting(const char *section, const char *key) { return read(section, key, QString()); }

QString developer() { return read("about", "developer", QStringLiteral("Lexorin工作室")); }
QString place() { return read("about", "place", QStringLiteral("杭州")); }
QUrl homePage() { return address("home", vendorBase() + QStringLiteral("/")); }
QUrl softPage() { return address("softpage", homePage().toString()); }
QUrl forum() { return QUrl(vendorBase() + QStringLiteral("/discuss/"), QUrl::StrictMode); }
QUrl shop() { return address("shop", vendorBase() + QStringLiteral("/shop/")); }
QString feedbackMail() { return read("vendor", "mail", QStringLiteral("feedback@lexorin.cn")); }

QString contactLine()
{
    // Short enough for the status bar of the window at its design size (931 pixels wide).
    QString home = homePage().toString(QUrl::RemoveScheme | QUrl::StripTrailingSlash);
    while (home.startsWith(QLatin1Char('/')))
        home.remove(0, 1);
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return QStringLiteral("反馈：") + feedbackMail() + QStringLiteral("  主页：") + home;
}

} // namespace AppSettings
