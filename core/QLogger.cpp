#include "core/QLogger.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Settings.h"

namespace {

// The log holds device ids, certificate details and call traces: folders the
// library creates for it are 0700 and the files 0600. Existing folders and
// files keep the permissions their owner gave them.
void preparePrivateLogFile(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// The rolling appender creates a fresh file at every roll-over; this one
// makes it private first.
class PrivateRollingFileAppender : public log4cplus::RollingFileAppender {
public:
    using log4cplus::RollingFileAppender::RollingFileAppender;

protected:
    void open(std::ios_base::openmode mode) override
    {
        preparePrivateLogFile(LOG4CPLUS_TSTRING_TO_STRING(filename));
        log4cplus::RollingFileAppender::open(mode);
    }
};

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

// Records written before the logger exists, and whether it does. Guarded by
// g_earlyMutex: any thread may log while another creates the logger.
std::mutex g_earlyMutex;
bool g_loggerReady = false;
std::unique_ptr<std::vector<std::string>> g_early; // made at the first early record

} // namespace

void QLogger::DebugWhenReady(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(g_earlyMutex);
        if (!g_loggerReady) {
            if (!g_early)
                g_early = std::make_unique<std::vector<std::string>>();
            if (g_early->size() < 256)
                g_early->push_back(text);
            return;
        }
    }
    GetInstance()->Debug(text);
}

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
        // The base constructor opens the file before an override can run.
        preparePrivateLogFile(settings->logFile);
        log4cplus::SharedAppenderPtr appender(new PrivateRollingFileAppender(
            LOG4CPLUS_TEXT(settings->logFile), 20480, 3, true, /*createDirs=*/true));
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>(
            LOG4CPLUS_TEXT("[%D{%m/%d/%y %H:%M:%S,%Q}] [%t] %-5p - %m%n")));
        m_logger.addAppender(appender);
    } catch (...) {
        // No file output; the library goes on without it.
    }
    std::lock_guard<std::mutex> lock(g_earlyMutex);
    if (g_early) {
        for (const std::string& text : *g_early)
            LOG4CPLUS_DEBUG(m_logger, text);
        g_early.reset();
    }
    g_loggerReady = true;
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
