#pragma once
#include <QString>

namespace lexorin {

// Removes every character from U+0000 to U+0020 at both ends (the program's trimming rule;
// QString::trimmed would also strip Unicode spaces and keep control characters).
QString trimText(const QString &s);

// Case folding of the program: only the ASCII letters A..Z / a..z change.
QString asciiUpper(const QString &s);
QString asciiLower(const QString &s);

} // namespace lexorin
