// QLogger: owner of the library's one log4cplus logger ("ZIR"), writing to a
// rolling file. The file path and lowest level are settings; a log that cannot
// be opened costs the records, never an API call.
//
// Threads: GetInstance() is safe from any thread (one-time creation); log4cplus
// serialises the appends of the API threads and the USB listener thread.
// Never pass PINs, keys or other secrets to the log.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/tracelogger.h>

#include <string>

class QLogger {
public:
    static QLogger* GetInstance();
    log4cplus::Logger getLogger() const { return m_logger; }

    void Trace(const std::string& text) const;
    void Debug(const std::string& text) const;
    void Info(const std::string& text) const;
    void Warn(const std::string& text) const;
    void Error(const std::string& text) const;
    void Fatal(const std::string& text) const;
    static void closeThreadPool();
    // A DEBUG record now when the logger exists, else when it is created
    // (records of the library's load, which must not create the logger).
    static void DebugWhenReady(const std::string& text);

    QLogger(const QLogger&) = delete;
    QLogger& operator=(const QLogger&) { return *this; }

private:
    QLogger();
    ~QLogger();
    log4cplus::Logger m_logger;
};

#define ZIR_LOGGER() (QLogger::GetInstance()->getLogger())
#define ZLOG_TRACE(msg) LOG4CPLUS_TRACE(ZIR_LOGGER(), msg)
#define ZLOG_DEBUG(msg) LOG4CPLUS_DEBUG(ZIR_LOGGER(), msg)
#define ZLOG_INFO(msg) LOG4CPLUS_INFO(ZIR_LOGGER(), msg)
#define ZLOG_WARN(msg) LOG4CPLUS_WARN(ZIR_LOGGER(), msg)
#define ZLOG_ERROR(msg) LOG4CPLUS_ERROR(ZIR_LOGGER(), msg)
// "ENTER: msg" now and "EXIT:  msg" when the scope ends, at TRACE level.
#define ZLOG_SCOPE(msg) LOG4CPLUS_TRACE_METHOD(ZIR_LOGGER(), msg)
