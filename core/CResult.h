// CResult: the value every internal operation returns. A code (0 = success,
// 999 = customised message, anything else looked up in an error table), where
// the failure was raised, and a free text.
#pragma once

#include <string>

struct ErrorMsg_st {
    int code;
    const char* message;
};

constexpr int PDF_ERROR_MSG_COUNT = 206;
constexpr int CRESULT_CUSTOMISED = 999;
extern ErrorMsg_st PDF_ErrorMsgList[PDF_ERROR_MSG_COUNT];

class CResult {
public:
    CResult();
    CResult(ErrorMsg_st* table, int count);

    CResult& operator=(int code);
    CResult& operator=(const CResult& other) = default;
    CResult(const CResult& other) = default;
    bool operator==(int code) const { return m_code == code; }
    bool operator!=(int code) const { return m_code != code; }

    int ErrorCode() const { return m_code; }
    bool ok() const { return m_code == 0; }
    explicit operator bool() const { return ok(); }

    void SetErrorLocation(const char* file, const char* function, int line);
    std::string GetErrorLocation() const { return m_location; }
    void SetCustomizedMessage(const char* text);
    std::string GetErrorMsg() const;
    void Print(const char* functionName) const;

    // Convenience for the common pattern: set code, record the location, and
    // copy the message into the last-error text.
    static CResult Fail(int code, const char* file, const char* function, int line,
                        bool setLastError = true);

private:
    int m_code = 0;
    std::string m_location;
    std::string m_customised;
    ErrorMsg_st* m_table = PDF_ErrorMsgList;
    int m_tableSize = PDF_ERROR_MSG_COUNT;
};

// Message of a code from the library's table (the same text CResult gives).
std::string ErrorMessageFor(int code);
