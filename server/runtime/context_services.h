// What the layers below the runtime (objects, data) call in a run context
// without linking to the runtime: the runtime installs its side of each of
// their interfaces here. The first run context made installs them (its
// constructor), so whoever holds a context finds them in place, in the
// server, the tests and the tools alike.
#pragma once

// Installs the runtime's side of every such interface; later calls change
// nothing.
void installContextServices();
