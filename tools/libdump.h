#pragma once
#include <QString>

class Connection;
class Query;

// What `lexorin-lib dump` prints of a library: each row of xefun as one JSON object, keys in the
// order the fields are read (name, unit, category, description, example, dt).
QString rowJson(const Query &q);
// Opens an existing library file with the library password; false with a reason when there is
// no such file.
bool openLibrary(Connection &conn, const QString &path, QString &error);
