#pragma once
#include <QStringList>

// The commands of lexorin-lib on a program's data folder: backup, restore, export, import.
extern const char userDataUsage[];
// Runs the command when `a` is one of them and returns the exit code; -1 when it is not.
int userDataCommand(const QStringList &a);
