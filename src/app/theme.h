#pragma once
#include <QString>

class QApplication;

// The program's pictures and style sheet are resources of the app library; this makes them
// reachable (safe to call more than once).
void initAppResources();

// The look "Sapphire Kamri", a style sheet carried as a resource.
QString themeResource();
// Applies the style sheet at `resource`. When it cannot be read: the standard error box, the
// plain look, and false.
bool applyTheme(QApplication &app, const QString &resource = themeResource());
