#pragma once

// The program's start, in its fixed order: console state, main window,
// input dialog, console font, the application's procedures. The caller then
// runs the message loop.
namespace app {

void StartProgram();

} // namespace app
