#pragma once
#include <QString>

// The data folder of an installed program ($XDG_DATA_HOME/lexorin, or LEXORIN_HOME), filled
// from the package's shipped files (Tmylib::shippedpath()) at every start:
//  - the INI files (lexorin.ini, softinfo.ini, mytklib.ini) and the files of syslib/ that the
//    folder lacks are copied in; the pages and help stay in the package;
//  - a shipped library (one the shipped mytklib.ini names) whose content differs from the one
//    taken last time is a package upgrade: it replaces the user's copy when the editors never
//    wrote that copy (editrecord); otherwise the user's copy stays and the new one is put beside
//    it as syslib/<name>-new.lib, catalogued as "<display name>（新版）". Content, not bytes:
//    every build of a library file has its own salt;
//  - any other shipped file of syslib/ (the user database) is only ever copied when missing.
// What was taken is noted in shipped.ini of the data folder: [syslib] file = SHA-256 of its bytes
// (an unchanged file is passed over without opening it), [content] file = digest of its content.
// Outside installed mode nothing is done: the program folder holds everything already.
namespace dataseed {

constexpr const char *kNewSuffix = "-new";

// False with a message in `error` when the data folder cannot be made or filled.
bool prepare(QString *error);

} // namespace dataseed
