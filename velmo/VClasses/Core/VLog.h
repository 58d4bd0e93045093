// Logging.
// (Only the life-cycle calls the runtime's start-up and exit make are declared
// so far; the logging unit declares the rest.)
#pragma once

namespace velmo {

// Once per process: empty log file path, the locks, the initialised flag.
void LogInit();
// Closes the log file if one is open.
void LogCloseFile();
// Closes the file, destroys the locks, clears the initialised flag.
void LogShutdown();

}  // namespace velmo
