// What the library's last-error texts mean: the numeric code of the library's
// error table that gave the text, and a short English explanation. The
// library's exported functions report failures as text only, so zirtool, as
// any client, keeps the table of texts it may receive.
#pragma once

#include <string>

namespace zirtool {

// Codes of failures that are zirtool's own, or library texts without a code
// of the library's table (its guard texts). 999 is the library's code of a
// customised message: any text not in the table.
enum Code : int {
    kCodeOk = 0,
    kCodeNoToken = 901,          // "无法识别到UKey"
    kCodePinNotVerified = 902,   // "未验证Pin码"
    kCodeNotSupported = 903,     // "UKey不支持此功能"
    kCodeUsage = 910,            // a bad or missing argument
    kCodeReadFile = 911,         // an input file cannot be read
    kCodeWriteFile = 912,        // an output file cannot be written
    kCodeBadInput = 913,         // an input file is not what the option takes
    kCodeSkfLibrary = 914,       // the SKF library cannot be loaded
    kCodeInvalidSignature = 915, // a verification said no
    kCodeWrongKeyKind = 916,     // the operation does not fit the token's key (RSA vs SM2)
    kCodeService = 917,          // a cloud service refused or did not answer (mobile signing)
    kCodeCustomised = 999,
};

struct Explained {
    int code = kCodeCustomised;
    std::string english;
};

// The code and explanation of a text ZIRGetLastError() returned.
Explained ExplainLibraryText(const std::string& text);
// The explanation of a code of the library's table (or of the list above).
std::string EnglishForCode(int code);

} // namespace zirtool
