#pragma once
#include "storage/db.h"

#include <QObject>
#include <QStringList>

// The data module of the encrypted library files in syslib/.
class Tsqdm : public QObject
{
    Q_OBJECT
public:
    explicit Tsqdm(QObject *parent = nullptr);

    // Points the shared query at syslib/<mdb>.lib. False when the base name is blank, leaves the
    // library folder, or names no file or folder there.
    bool openconnxe(const QString &mdb);
    // Whether a trimmed base name stays a plain name inside syslib/ (no separator, not . or ..).
    static bool isPlainName(const QString &name);
    // The full path the base name stands for (no checks).
    static QString libraryPath(const QString &mdb);
    // What the user is told when a library cannot be opened.
    static QString missingMessage(const QString &mdb);

    Connection FDConnection1;
    Query FDQuery1{&FDConnection1};
};

// The data module of the user database syslib/userlib.lib (a plain SQLite file).
class Tdm : public QObject
{
    Q_OBJECT
public:
    explicit Tdm(QObject *parent = nullptr);

    static QString userPath();
    void openconnuser();
    void closedb();
    // Table names of the database file `tab` (empty: the user database); an error leaves it empty.
    QStringList gettable(const QString &tab);
    // Runs one statement on `tab` (empty: the user database); false when the engine refused it.
    bool createtable(const QString &tab, const QString &dosql);

    Connection ADOConnection1;
    Query ADOQuery1{&ADOConnection1};
};

// The one instance of each, created at start-up before any window.
Tsqdm *sqdm();
Tdm *dm();
void createDataModules();
void destroyDataModules();
