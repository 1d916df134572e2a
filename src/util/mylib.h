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
    // The program folder (or LEXORIN_HOME when set), always ending in '/'.
    static QString getpath();
    static void mycreate(const QString &S, const QString &sub);
    static void contactus(const QString &ead, const QString &s1, const QString &s3);
    static QUrl contactUrl(const QString &ead, const QString &s1, const QString &s3);
    // key 0: decipher hex text; key 1: encipher to hex text; anything else: empty.
    static QString myDecrypt(const QString &S, int key);
};
