#pragma once
#include <QStringList>

// lexorin-lib grep [--home FOLDER] [--limit N] QUERY: full-text hits, best first, one a line as
// library<TAB>name<TAB>snippet. Returns the exit code: 0 with hits, 1 without, 2 on bad usage.
int grepCommand(const QStringList &args);
