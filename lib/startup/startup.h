#pragma once
// What both programs do first, so that they behave however they were
// started: with standard descriptors closed, under a file-size limit, or
// short of memory.

#include <string_view>

#include "lib/core/error.h"

namespace startup {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file or connection opened later takes its number and
// receives what is meant for standard output or standard error; and makes a
// file-size limit fail the write that reaches it (EFBIG) instead of ending
// the process with SIGXFSZ, so that the failure is reported and the file
// left sound. Call it first thing in main(), before anything opens a
// descriptor, from the one thread there is then. Fails with "open
// /dev/null: REASON" when a closed descriptor cannot be filled; the program
// must then stop.
core::Status PrepareProcess();

// Writes "panic: ", `reason` and a line feed to standard error, in one
// write where the descriptor takes it whole, without allocating (so it also
// reports running out of memory). A failure to write is dropped: there is
// nowhere left to report it. The one form in which the programs end a
// failed run.
void Panic(std::string_view reason) noexcept;

// A program's whole run: prepares the process (a failure there is written
// as "panic: REASON" on standard error, status 2), then returns what `main`
// returns; running out of memory anywhere in it is "panic: out of memory",
// status 2, and files keep what reached them. Call it from main().
int RunMain(int argc, char** argv, int (*main)(int, char**));

}  // namespace startup
