#include "core/QLogger.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

#include <memory>

#include "core/Settings.h"

namespace {

log4cplus::LogLevel parseLevel(const std::string& name)
{
    if (name == "DEBUG") return log4cplus::DEBUG_LOG_LEVEL;
    if (name == "INFO") return log4cplus::INFO_LOG_LEVEL;
    if (name == "WARN") return log4cplus::WARN_LOG_LEVEL;
    if (name == "ERROR") return log4cplus::ERROR_LOG_LEVEL;
    if (name == "FATAL") return log4cplus::FATAL_LOG_LEVEL;
    if (name == "OFF") return log4cplus::OFF_LOG_LEVEL;
    return log4cplus::TRACE_LOG_LEVEL;
}

} // namespace

QLogger* QLogger::GetInstance()
{
    // Function-local static: created once, thread-safely, and never destroyed
    // before other statics that may still log at exit.
    static QLogger* instance = new QLogger();
    return instance;
}

QLogger::QLogger()
{
    log4cplus::initialize();
    // A log file that cannot be opened must not print to the client's stderr.
    log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);

    auto settings = Settings::Get();
    m_logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZIR"));
    m_logger.setLogLevel(parseLevel(settings->logLevel));
    try {
        log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(
            LOG4CPLUS_TEXT(settings->logFile), 20480, 3, true, /*createDirs=*/true));
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>(
            LOG4CPLUS_TEXT("[%D{%m/%d/%y %H:%M:%S,%Q}] [%t] %-5p - %m%n")));
        m_logger.addAppender(appender);
    } catch (...) {
        // No file output; the library goes on without it.
    }
}

QLogger::~QLogger()
{
    m_logger.shutdown();
}

void QLogger::Trace(const std::string& text) const { LOG4CPLUS_TRACE(m_logger, text); }
void QLogger::Debug(const std::string& text) const { LOG4CPLUS_DEBUG(m_logger, text); }
void QLogger::Info(const std::string& text) const { LOG4CPLUS_INFO(m_logger, text); }
void QLogger::Warn(const std::string& text) const { LOG4CPLUS_WARN(m_logger, text); }
void QLogger::Error(const std::string& text) const { LOG4CPLUS_ERROR(m_logger, text); }
void QLogger::Fatal(const std::string& text) const { LOG4CPLUS_FATAL(m_logger, text); }

void QLogger::closeThreadPool()
{
    log4cplus::deinitialize();
}
