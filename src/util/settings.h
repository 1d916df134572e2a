#pragma once
#include <QByteArray>
#include <QString>

// Secrets and addresses the program used to carry built in, read from lexorin.ini in the
// program folder. A missing file or key, or an empty or blank value, gives the built-in default.
namespace Settings {

QString libraryPassword();   // [library] password
QByteArray textKey();        // [library] textkey: the key of the enciphered function names
QString serverBase();        // [server] base, without a trailing '/'

// The library password of another data folder's lexorin.ini (the same rules as above).
QString libraryPasswordIn(const QString &iniFile);

QString defaultLibraryPassword();
QByteArray defaultTextKey();
QString defaultServerBase();

// Forget what was read, so the next call reads lexorin.ini again (tests change LEXORIN_HOME).
void reload();

} // namespace Settings
