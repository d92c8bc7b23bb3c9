// What the harness needs from the operating system's console: Ctrl-C as a
// request to stop cleanly, and UTF-8 output.
#pragma once

namespace kc::harness {

// The first Ctrl-C (SIGINT, SIGTERM; the console's Ctrl-C and Ctrl-Break
// events on Windows) only sets the flag; a second one ends the process.
void installInterruptHandler();
bool interruptRequested();

// Windows consoles print UTF-8 only after being told so; nothing elsewhere.
void useUtf8Console();

}  // namespace kc::harness
