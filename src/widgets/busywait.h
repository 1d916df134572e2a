#pragma once

// The busy wait: lets the user interface process its messages until at least `ms`
// milliseconds have passed, so the window keeps repainting while a page is being built.
// A wait started from inside another (a handler reached through the first wait's messages)
// returns false at once instead of nesting.
bool busyWait(int ms);

// How long a browse tree build waits, its waiting panel shown, before it reads.
constexpr int treeWaitMs = 1000;

// True while a busy wait is running. Handlers are entered from another handler's middle only
// then, so a handler that rebuilds a page starts with `if (busyNow()) return;`: a second click
// during the wait cannot start a second build over the first.
bool busyNow();
