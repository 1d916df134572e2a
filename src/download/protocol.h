#pragma once
#include <QByteArray>
#include <QList>
#include <QVector>
#include <QPair>
#include <QString>
#include <QStringList>

// What the download window says to the vendor's server and reads back from it, kept apart from
// the window so it can be checked without a network or a screen.
namespace Download {

// One library offered by the server.
struct CatalogueRecord {
    QString title;
    QString pay = QStringLiteral("0");
    QString dem;
    QString id = QStringLiteral("0");
    QString buyurl;
};

} // namespace Download
// A catalogue has up to a quarter of a million records: they move in memory as bytes.
Q_DECLARE_TYPEINFO(Download::CatalogueRecord, Q_MOVABLE_TYPE);
namespace Download {

// A form body: name=value pairs, each side form-encoded from UTF-8, joined with '&'.
QByteArray formBody(const QList<QPair<QString, QString>> &fields);
// The search keyword as the server expects it before the form encoding: GBK bytes, each
// byte outside the kept set written as %XX, a blank as '+'.
QString keywordValue(const QString &keyword);

// Reads a catalogue reply (INI text, "<br/>" as line breaks allowed). The reply is written to
// iniPath first, as the working copy, and read as that file reads. Sections without a title are
// left out.
QVector<CatalogueRecord> readCatalogue(const QString &reply, const QString &iniPath);
// True for "nodata" in any letter case, blanks around it ignored.
bool isNoData(const QString &reply);
// The shortest decimal form of a price ("25", "9.9"); text that is not a number is 0.
QString priceText(const QString &pay);

// A download descriptor read by its tags.
struct Descriptor {
    QString buyurl;
    QString date;
    QString url;                 // the library database file, always row 1
    QStringList list;            // the accompanying files
    QString mdbname;
    QStringList sha256;          // per row (lower-case hex), possibly empty
    bool ok = false;             // false: the reader stopped at a missing or unusable element
    bool sharedNames = false;    // two rows share a file name: the descriptor is refused whole
    QStringList rows() const;    // the rows the reader adds before it stops
};
// The value between the first opening tag and the first closing tag after it; empty if absent.
QString tagValue(const QString &text, const QString &tag);
Descriptor readDescriptor(const QString &text);
// Splits a "<List>" value: commas and characters up to U+0020 separate, runs of them count
// once; a double-quoted entry may hold separators and loses its quotes.
QStringList splitList(const QString &value);
// True when a name can stand alone in a folder: not empty, no separators, not "." or "..".
bool isPlainFileName(const QString &name);

// The address without scheme, host and first path segment ("http://h/dt/a.rar" -> "a.rar").
QString unurl(const QString &url);
// The target of an address in mytm (the folder ends in '/'), or empty when the address would
// write anywhere else: only a plain file name may remain after unurl.
QString targetPath(const QString &mytm, const QString &url);
// Only web addresses are fetched or handed to the desktop.
bool isWebAddress(const QString &url);

// The file name of a row's address (after its last '/' or '\') and its lower-case extension.
QString fileNameOf(const QString &url);
QString extensionOf(const QString &fileName);
enum class FileKind { Database, Picture, Page, Other };
// Where the installer files a row: row 0 with the extension rar is the database.
FileKind kindOf(int row, const QString &extension);

} // namespace Download
