#pragma once

// Logging set-up of the command-line tools, on log4cplus.

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace zenka::componentFramework {

// Name of the logger that every tool and the toolkit log to.
inline const std::string LOGGER_NAME = "zenka";

// Sends the records of every logger to standard error, each with its time, level, logger
// name, message, and source file, line and function, and sets the threshold of the "zenka"
// logger to `level` (a log4cplus level: 40000 is ERROR). With `withThreadId` the records
// also name the thread that made them. Fast DDS's own records go to standard error too, one
// whole line each, so that standard output holds only the tool's own lines.
// Returns 0.
int LogConfigureTool(const std::string& name, int level, bool withThreadId);

// The logger of that name; the reference stays valid until the process ends.
log4cplus::Logger& GetLogger(const std::string& name);

}  // namespace zenka::componentFramework
