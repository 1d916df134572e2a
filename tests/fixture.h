#pragma once
#include "storage/libfile.h"

#include <QString>
#include <QTemporaryDir>
#include <initializer_list>

// A throw-away program folder: LEXORIN_HOME points at it while it lives, with syslib/ inside.
// Library files and the user database are made by the same code as the shipped ones.
class ProgramFolder
{
public:
    ProgramFolder();
    ~ProgramFolder();

    QString path() const; // ends in '/'
    QString file(const QString &relative) const { return path() + relative; }
    // syslib/<mdb>.lib made from the content; `indexed` as `lexorin-lib build` makes it.
    void addLibrary(const QString &mdb, const LibContent &content, bool wide = false, bool indexed = false);
    // syslib/userlib.lib from the shipped schema.
    void addUserDb();
    // mytklib.ini with exactly this text (UTF-8).
    void writeCatalogue(const QString &text);
    void writeFile(const QString &relative, const QByteArray &bytes);

private:
    QTemporaryDir dir_;
};

// A zlib stream that inflates to `rawBytes` zero bytes, made without holding them: about a
// thousandth of their size. Stored as a body it stands for a hostile library file.
QByteArray inflateBomb(qint64 rawBytes);

namespace testfiles {
// Writes the bytes to the file, making its folder first; a failure fails the running test.
void writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes, or "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);
} // namespace testfiles

// A few functions in two categories, enough to exercise trees and searches.
LibContent sampleLibrary();
// The named functions, in one category "字符串", each with the description "说明".
LibContent namedLibrary(std::initializer_list<const char *> names);
