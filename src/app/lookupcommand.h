#pragma once
#include "search/lookup.h"

class TForm1;

// Carries out a look-up in the main window: the window comes to the front, the function is shown
// on its page as if the user had found it there; a name not found opens quick find's list with
// the query, and a request that cannot be looked up is told in a box above the window.
void runLookup(TForm1 *form, const lookup::Request &request);

// Brings the main window to the front (a later start of the program asked for it).
void bringToFront(TForm1 *form);
