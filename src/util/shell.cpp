/*
 * Keeps one URL opener in a function-local static; openUrl returns false while none is installed.
 */
#include "util/shell.h"

namespace lexorin {

static UrlOpener &opener()
{
    static UrlOpener o;
    return o;
}

void setUrlOpener(UrlOpener o)
{
    opener() = std::move(o);
}

bool openUrl(const QUrl &url)
{
    return opener() ? opener()(url) : false;
}

} // namespace lexorin
