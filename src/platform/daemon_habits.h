#pragma once
// The habits of a process a service manager starts, taken before anything
// else runs (the program's first lines):
// - standard input, output and error that are closed are opened on
//   /dev/null: the next descriptor the process opens (the signal pipe, a
//   socket, a log) would otherwise take number 0, 1 or 2, and a line meant
//   for standard error would land in it;
// - SIGPIPE is ignored: a write to a pipe whose reader has gone (standard
//   error into `| tee` or `| logger` that ended) fails with EPIPE, as any
//   failed write does, instead of ending the process.
void TakeDaemonHabits();
