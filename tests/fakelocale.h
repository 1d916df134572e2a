#pragma once
#include "platform/locale.h"

// A locale layer that answers a set pattern and records what the program writes.
class FakeLocale : public platform::LocaleLayer
{
public:
    QString pattern;
    QString shortDate, time;
    int writes = 0;
    QString shortDatePattern() override { return pattern; }
    void setUserDateTime(const QString &d, const QString &t) override
    {
        shortDate = d;
        time = t;
        ++writes;
    }
};
