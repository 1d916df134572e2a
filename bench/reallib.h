#pragma once
#include "storage/libfile.h"

#include <QList>
#include <QStringList>

// Libraries of the shipped library's sizes for the benchmarks, made from data/funlib.

// The descriptions, examples, names and categories of the shipped library's sources.
struct Shipped {
    QStringList categories;
    QList<FunRecord> functions;
};

Shipped loadShipped();

// n functions: name and category of one shipped function (the name made unique), description
// and example each of another, drawn at random with a fixed seed.
LibContent generateReal(int n, const Shipped &s);
