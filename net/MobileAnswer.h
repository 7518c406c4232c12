// Readers of the mobile-seal service's answers. Each takes the raw body and
// accepts exactly one shape; anything else (not JSON, not an object, a
// missing or mistyped member) is refused with false, never trusted and never
// a reason to stop the process. Parsing is iterative, so nesting depth cannot
// exhaust the stack.
#pragma once

#include <string>

// Digest upload: "code" is the unsigned integer 0 and "result" a string, which
// goes to signActionId. signActionId is left alone otherwise.
bool ParseUploadAnswer(const std::string& body, std::string& signActionId);

// One sign-result poll: "message" is "SUCCESS" and "result" an object whose
// "p7SignResult" is a string other than "null" and the empty text; it goes to
// p7. False (p7 left alone) means "not ready", whatever the reason.
bool ParseSignResultAnswer(const std::string& body, std::string& p7);
