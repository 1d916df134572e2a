#pragma once
#include <QString>
#include <QUrl>

// Values of the program's own choosing that the about window, the menu and the status bar show,
// read from lexorin.ini in the program folder at each call; a missing key takes the default.
//   [about]  developer, place
//   [vendor] home, softpage, shop, mail
// The forum is always "/discuss/" on the vendor's server. Only http and https addresses with a
// host are handed to the desktop; a [server] base that is none stands back for the built-in one.
namespace AppSettings {

// A web address with a host (http or https); anything else (a script, a file, a bare scheme)
// gives an invalid address.
QUrl webAddress(const QString &text);
// The trimmed value of a key of lexorin.ini, empty when missing.
QString setting(const char *section, const char *key);

QString developer();   // [about] developer
QString place();       // [about] place
QUrl homePage();       // [vendor] home, default: the server base + "/"
QUrl softPage();       // [vendor] softpage, default: the home page
QUrl forum();          // the server base + "/discuss/"
QUrl shop();           // [vendor] shop, default: the server base + "/shop/"
QString feedbackMail();// [vendor] mail
QString contactLine(); // the fifth status panel

} // namespace AppSettings
