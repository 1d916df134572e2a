#pragma once
#include "storage/libfile.h"

// Reads a library source: one JSON file, or a folder whose *.json files are read in name order
// and merged (categories in order of first appearance, functions concatenated).
// A function without a category is filed under none; any other category must be listed.
// Returns false with a one-line reason on bad input.
bool loadLibrarySource(const QString &source, LibContent &out, QString &error);
