#pragma once

namespace inkmarch {

/// Parses the command line and runs the chosen command; returns the process exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace inkmarch
