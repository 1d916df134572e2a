#pragma once
#include <QStringList>

// lexorin-lib quick [--home FOLDER] [--limit N] QUERY: the ranked hits of quick find over the
// program folder's libraries, user libraries and articles, one a line as
// library<TAB>name<TAB>unit-or-category. Returns the exit code: 0 with hits, 1 without, 2 for
// arguments it cannot use.
int quickCommand(const QStringList &args);
