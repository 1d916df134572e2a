#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

// The utility component: marker extraction, program folder, folder creation, the feedback
// mail and the cipher binding of the library texts. It keeps no state, so every operation is
// static and any thread may call it.
class Tmylib : public QObject
{
    Q_OBJECT
public:
    explicit Tmylib(QObject *owner = nullptr) : QObject(owner) {}
    void Destory() {}

    static QString copyab(const QString &Src, const QString &Before, const QString &After);
    static QString dels1tos2(const QString &Src, const QString &bef, const QString &ed);
    // The data folder, always ending in '/': LEXORIN_HOME when set; otherwise the program
    // folder, or in installed mode $XDG_DATA_HOME/lexorin (default ~/.local/share/lexorin).
    static QString getpath();
    // The folder of the read-only files the program ships (pages, help, and the files a new data
    // folder is seeded from), ending in '/': in installed mode <prefix>/share/lexorin beside the
    // package's program folder <prefix>/lib/lexorin, otherwise getpath().
    static QString shippedpath();
    // Installed mode: the package put the marker file kInstalledMarker beside the executable.
    static bool installed();
    static constexpr const char *kInstalledMarker = "lexorin.installed";
    // The folder of the executable; tests point it at a folder of their own (empty: the real one).
    static QString programDir();
    static void setProgramDir(const QString &dir);
    static void mycreate(const QString &S, const QString &sub);
    static void contactus(const QString &ead, const QString &s1, const QString &s3);
    static QUrl contactUrl(const QString &ead, const QString &s1, const QString &s3);
    // key 0: decipher hex text; key 1: encipher to hex text; anything else: empty.
    static QString myDecrypt(const QString &S, int key);
};
