/*
 * Implements the result value: a code set by assignment or by Fail, an optional location text and
 * a customised message. GetErrorMsg turns the code into text by looking it up in the error table,
 * unless the code is the customised one. Print and Fail both build on GetErrorMsg, and Fail also
 * copies the message into the shared last-error text.
 */
#include "core/CResult.h"

#include <cstdio>
#include <sstream>

#include "core/LastError.h"
#include "core/StdoutDiagnostics.h"

CResult::CResult() = default;

CResult::CResult(ErrorMsg_st* table, int count) : m_table(table), m_tableSize(count) {}

CResult& CResult::operator=(int code)
{
    m_code = code;
    return *this;
}

void CResult::SetErrorLocation(const char* file, const char* function, int line)
{
    // Each part ends in CRLF, so Print can append this text right after its message line without
    // adding separators.
    m_location = std::string("[FileName]:") + (file ? file : "") + "\r\n" +
                 "[functionName]:" + (function ? function : "") + "\r\n" +
                 "[Line]:" + std::to_string(line) + "\r\n";
}

void CResult::SetCustomizedMessage(const char* text)
{
    // Code 999 makes GetErrorMsg return this text instead of a table entry.
    m_code = CRESULT_CUSTOMISED;
    m_customised = text ? text : "";
}

std::string CResult::GetErrorMsg() const
{
    if (m_code == CRESULT_CUSTOMISED)
        return m_customised;
    // A linear search in which the first entry with a matching code wins; a null table goes
    // straight to the fallback text.
    for (int i = 0; m_table && i < m_tableSize; ++i) {
        if (m_table[i].code == m_code)
            return m_table[i].message;
    }
    return "未定义的错误，错误码:" + std::to_string(m_code);
}

void CResult::Print(const char* functionName) const
{
    std::ostringstream report;
    report << "*************************************ERROR*************************************\r\n"
           << "[Printf Function]:" << (functionName ? functionName : "") << "\r\n"
           << "[ErrorCode]:" << m_code << "\r\n"
           << "[ErrorMsg]:" << GetErrorMsg() << "\r\n"
           << m_location
           << "**************************************END**************************************";
    StdoutDiagnostic(report.str(), "\r\n");
}

CResult CResult::Fail(int code, const char* file, const char* function, int line, bool setLastError)
{
    CResult r;
    r = code;
    r.SetErrorLocation(file, function, line);
    // Only when setLastError is true; with false, the previous last-error text stays as it was.
    if (setLastError)
        g_USBLastError = r.GetErrorMsg();
    return r;
}

std::string ErrorMessageFor(int code)
{
    CResult r;
    r = code;
    return r.GetErrorMsg();
}
