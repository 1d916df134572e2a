#pragma once
#include "search/hit.h"
#include "search/quickindex.h"

#include <QString>
#include <QStringList>
#include <functional>

// A function named from outside the program: `lexorin --lookup [LIB:]NAME` or the link
// lexorin://lookup/[LIB/]NAME. The request is read without the libraries; which function it
// names is found in the segments quick find searches.
namespace lookup {

struct Request {
    bool asked = false; // the arguments ask for a look-up
    QString query;      // "[LIB:]NAME" as quick find reads it (a command), or NAME alone (a link)
    QString library;    // a link's LIB, empty when it names none
    QString error;      // why the request cannot be looked up (shown to the user)
};

// The longest name looked up; longer input is refused, not cut.
constexpr int maxName = 1000;

// The look-up the arguments of a start ask for (without the program's name): `--lookup VALUE`,
// `--lookup=VALUE` or a lexorin:// link.
Request fromArguments(const QStringList &args);
// The request of a lexorin:// link.
Request fromLink(const QString &link);
// The request of `--lookup VALUE`.
Request fromQuery(const QString &query);

struct Outcome {
    bool found = false;
    search::Hit hit;      // when found
    QString listQuery;    // when not found and no error: what quick find's list should show
    QString error;
};

// Finds the request's function: in LIB, or in the library `chosen` (a base name of mytklib.ini)
// then every library in catalogue order then the user libraries; an exact-case match anywhere
// in that order before a case-insensitive one. Articles are not looked in.
Outcome resolve(const quick::Segments &segments, const Request &request, const QString &chosen);

// Whether a segment holds the name (exact case or folded), `found` its stored spelling; Unknown
// when that cannot be told without the segment's names.
enum class Look { Found, Missing, Unknown };
using Finder = std::function<Look(const quick::Segment &, const QString &name, bool exact, QString &found)>;

// The exact-case pass of resolve() over segments without names (quick::Sources::heads()), each
// asked through `look` in resolve()'s order. True with `outcome` only when that pass decides the
// look-up: an exact match met before any segment `look` cannot tell. Otherwise resolve() on the
// full segments decides.
bool resolveExact(const quick::Segments &heads, const Request &request, const QString &chosen, const Finder &look,
                  Outcome &outcome);

} // namespace lookup
