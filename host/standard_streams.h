// Standard input, output and error as tarnova-host needs them: always open, and never able to
// end or change a run by going away.
#pragma once

namespace tarnova {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that the next file opened
// cannot take one of them and receive what is written to standard output or error. Call first,
// before anything opens a file. False when a closed one could not be opened.
bool OpenClosedStandardStreams();

// Ignores SIGPIPE: a reader of standard output or error that has gone away (`| head -c1`)
// makes those writes fail with EPIPE, which the writers ignore, instead of killing the run.
void IgnoreBrokenPipes();

}  // namespace tarnova
