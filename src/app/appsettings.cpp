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

// An address from the settings; a malformed one falls back to the default rather than opening
// something unintended.
QUrl address(const char *key, const QString &def)
{
    const QUrl url(read("vendor", key, def), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return QUrl(def, QUrl::StrictMode);
}

} // namespace

namespace AppSettings {

QString developer() { return read("about", "developer", QStringLiteral("Lexorin工作室")); }
QString place() { return read("about", "place", QStringLiteral("杭州")); }
QUrl homePage() { return address("home", Settings::serverBase() + QStringLiteral("/")); }
QUrl softPage() { return address("softpage", homePage().toString()); }
QUrl forum() { return QUrl(Settings::serverBase() + QStringLiteral("/discuss/"), QUrl::StrictMode); }
QUrl shop() { return address("shop", Settings::serverBase() + QStringLiteral("/shop/")); }
QString feedbackMail() { return read("vendor", "mail", QStringLiteral("feedback@lexorin.cn")); }

QString contactLine()
{
    return QStringLiteral("意见与建议请发邮件至 ") + feedbackMail() + QStringLiteral("  官方主页 ")
           + homePage().toString();
}

} // namespace AppSettings
