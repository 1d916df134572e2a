#pragma once
#include <QUrl>
#include <functional>

namespace lexorin {

// The desktop shell's "open" as seen from QtCore code. The application installs the real
// opener (the platform layer); tests install a recorder. Without one nothing is opened.
using UrlOpener = std::function<bool(const QUrl &)>;
void setUrlOpener(UrlOpener opener);
bool openUrl(const QUrl &url);

} // namespace lexorin
