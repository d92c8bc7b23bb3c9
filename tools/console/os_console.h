// What the shipped tools need from the operating system's console: Ctrl-C as a
// request to stop cleanly, and UTF-8 text on standard output and error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kc::console {

// The first Ctrl-C (SIGINT, SIGTERM; the console's Ctrl-C and Ctrl-Break
// events on Windows) only sets the flag; a second one ends the process.
// On Windows closing the console window (or the system's shutdown) sets
// the flag too, and holds the end of the process back, within the
// system's own limit (5 s for a close), until cleanupFinished is called.
void installInterruptHandler();
bool interruptRequested();
// The program has stopped what it ran and written its last lines: a
// console close waiting in the handler may now end the process.
void cleanupFinished();

// The program's arguments (without the program name) in UTF-8, the tools'
// text and paths inside. On Windows they are taken from the UTF-16 command
// line, since the narrow argv has been through the ANSI code page already
// and lost what it cannot hold ("Čitač" becomes "Citac", a folder named
// with "š" on a Western Windows "?"); elsewhere argv, which is UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

enum class StandardStream { Output, Error };

// Writes UTF-8 text at once (unbuffered): to a Windows console as UTF-16,
// which it shows whatever its code page; to a file or pipe, and everywhere
// on POSIX, byte for byte with "\n" line ends.
void writeText(StandardStream stream, const std::string& utf8);

// Takes the process's standard output over: whatever is written to it from
// now on (the protocol module prints its log troubles there) reaches
// onBytes, in pieces, on a thread of its own, while writeText(Output) still
// goes to the real standard output. False when the system refuses; nothing
// is changed then.
bool captureStandardOutput(std::function<void(const std::string& bytes)> onBytes);
// Gives the standard output back, after every captured byte was delivered.
void releaseStandardOutput();

}  // namespace kc::console
