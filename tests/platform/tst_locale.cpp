/*
 * Tests the platform layer's date handling: reading the system's short date pattern through a fake
 * locale layer, and formatting dates with a separator and pattern that the program sets. cleanup
 * removes the fake layer and restores the program default of '-' with yyyy-mm-dd, so no test sees
 * the format an earlier one left behind.
 */
#include "platform/locale.h"

#include "fakelocale.h"

#include <QTest>

class TestLocale : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void getsysDateFormat_data();
    void getsysDateFormat();
    void formatDate_data();
    void formatDate();
};

void TestLocale::cleanup()
{
    platform::setLocaleLayer(nullptr);
    platform::setProgramDateFormat(QLatin1Char('-'), QStringLiteral("yyyy-mm-dd"), QStringLiteral("yyyy-mm-dd"));
}

void TestLocale::getsysDateFormat_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("read");
    QTest::newRow("chinese") << QStringLiteral("yyyy/M/d") << QStringLiteral("yyyy/M/d");
    QTest::newRow("iso") << QStringLiteral("yyyy-MM-dd") << QStringLiteral("yyyy-MM-dd");
    QTest::newRow("eleven characters fit") << QStringLiteral("yyyy-MM-dd ") << QStringLiteral("yyyy-MM-dd ");
    // Twelve characters and the terminating zero do not fit the buffer: the read fails.
    QTest::newRow("too long") << QStringLiteral("yyyy-MM-dd d") << QString();
    // An empty system pattern reads back as empty.
    QTest::newRow("empty") << QString() << QString();
}

void TestLocale::getsysDateFormat()
{
    QFETCH(QString, system);
    QFETCH(QString, read);
    // The fake answers the pattern query. Reading must never write the locale, so its write count
    // has to stay zero.
    FakeLocale fake;
    fake.pattern = system;
    platform::setLocaleLayer(&fake);
    QCOMPARE(platform::GetsysDateFormat(), read);
    QCOMPARE(fake.writes, 0);
}

void TestLocale::formatDate_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("program default") << QChar(QLatin1Char('-')) << QStringLiteral("yyyy-mm-dd") << QDate(2024, 3, 1)
                                     << QStringLiteral("2024-03-01");
    // Each slash of the pattern is printed as the separator, so this row expects dots between the
    // fields.
    QTest::newRow("slash is the separator") << QChar(QLatin1Char('.')) << QStringLiteral("yyyy/mm/dd")
                                            << QDate(2023, 12, 9) << QStringLiteral("2023.12.09");
    // Single-letter fields print without zero padding, and yy gives the last two digits of the
    // year.
    QTest::newRow("short fields") << QChar(QLatin1Char('/')) << QStringLiteral("d/m/yy") << QDate(2023, 1, 5)
                                  << QStringLiteral("5/1/23");
}

void TestLocale::formatDate()
{
    QFETCH(QChar, separator);
    QFETCH(QString, pattern);
    QFETCH(QDate, date);
    QFETCH(QString, text);
    platform::setProgramDateFormat(separator, pattern, pattern);
    QCOMPARE(platform::formatDate(date), text);
    // The pattern and separator that were set are read back unchanged.
    QCOMPARE(platform::programShortDateFormat(), pattern);
    QCOMPARE(platform::programDateSeparator(), separator);
}

QTEST_GUILESS_MAIN(TestLocale)
#include "tst_locale.moc"
