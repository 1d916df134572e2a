#pragma once
#include "search/lookup.h"

class TForm1;

// Carries out a look-up in the main window: the window comes to the front, the function is shown
// on its page as if the user had found it there; a name not found opens quick find's list with
// the query, and a request that cannot be looked up is told in a box above the window.
// `atStart`: the look-up the program was started with; its function's details show as soon as
// its library is read, before the tree is built.
void runLookup(TForm1 *form, const lookup::Request &request, bool atStart = false);

// Brings the main window to the front (a later start of the program asked for it).
void bringToFront(TForm1 *form);
