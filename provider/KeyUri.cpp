/*
 * Parses zir: key URIs into KeyUri: ';'-separated serial, container and type attributes, then,
 * after '?', '&'-separated pin-value or pin-source. Values are percent-decoded, and no attribute
 * may appear twice across both parts. Unknown attributes fail, and serial and container are
 * required; each failure leaves a message in error. DescribeKey rebuilds a URI for messages from
 * serial, container and type.
 */
#include "provider/KeyUri.h"

#include <cctype>
#include <set>

#include "core/utils.h"

namespace zir_provider {

namespace {

constexpr const char* kScheme = "zir:";
// Longer URIs are refused before any parsing.
constexpr size_t kMaxUri = 4096;

// Each '%' must be followed by two digits that getIndexOfSigns accepts, giving the byte hi*16 +
// lo; for example, values 3 and 11 give 59. A '%' within the last two characters, or a decoded
// NUL, fails.
bool percentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int hi = getIndexOfSigns(in[i + 1]);
        const int lo = getIndexOfSigns(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0')
            return false;
        out += c;
        i += 2;
    }
    return true;
}

bool split(const std::string& text, char sep, bool inQuery, KeyUri& out, std::set<std::string>& seen,
           std::string& error)
{
    size_t start = 0;
    // Every separator starts another item, so an empty text, a doubled separator or a trailing one
    // yields an empty item and fails; for example, "serial=1;" ends with the item "".
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            error = "empty attribute";
            return false;
        }
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "attribute without a value: " + item.substr(0, eq);
            return false;
        }
        const std::string name = item.substr(0, eq);
        std::string value;
        if (!percentDecode(item.substr(eq + 1), value)) {
            error = "bad percent-encoding in " + name;
            return false;
        }
        if (value.empty()) {
            error = "empty value of " + name;
            return false;
        }
        if (!seen.insert(name).second) {
            error = "repeated attribute " + name;
            return false;
        }
        // PIN attributes may appear in the path too; only the query is limited to them.
        const bool pin = name == "pin-value" || name == "pin-source";
        if (inQuery && !pin) {
            error = "only pin-value and pin-source may follow '?': " + name;
            return false;
        }
        if (name == "serial") {
            out.serial = value;
        } else if (name == "container") {
            out.container = value;
        } else if (name == "type") {
            if (value != "sign" && value != "enc") {
                error = "type is sign or enc, not " + value;
                return false;
            }
            out.encryptionKey = value == "enc";
        } else if (name == "pin-value") {
            out.pinValue = value;
            out.hasPinValue = true;
        } else if (name == "pin-source") {
            // The value must be "file:" followed by a non-empty path, which is kept without the
            // prefix.
            if (value.compare(0, 5, "file:") != 0 || value.size() == 5) {
                error = "pin-source is file:PATH";
                return false;
            }
            out.pinFile = value.substr(5);
        } else {
            error = "unknown attribute " + name;
            return false;
        }
        // Decoded values and raw items may hold a PIN, so they are wiped before the next item.
        WipeString(value);
        WipeString(item);
        if (end == text.size())
            break;
    }
    return true;
}

} // namespace

bool ParseKeyUri(const std::string& uri, KeyUri& out, std::string& error)
{
    // out is reset first and filled only on success, from the local parsed, which is wiped on
    // every path.
    out = KeyUri();
    if (uri.size() > kMaxUri) {
        error = "URI too long";
        return false;
    }
    if (uri.compare(0, 4, kScheme) != 0) {
        error = "not a zir: URI";
        return false;
    }
    std::string rest = uri.substr(4);
    const size_t q = rest.find('?');
    std::set<std::string> seen;
    KeyUri parsed;
    const bool ok = split(rest.substr(0, q), ';', false, parsed, seen, error) &&
                    (q == std::string::npos || split(rest.substr(q + 1), '&', true, parsed, seen, error));
    WipeString(rest);
    // The missing-attribute message is set only when split succeeded, so split's own message is
    // kept.
    if (ok && (parsed.serial.empty() || parsed.container.empty()))
        error = "serial and container are both needed";
    if (!ok || parsed.serial.empty() || parsed.container.empty()) {
        parsed.Wipe();
        return false;
    }
    if (parsed.hasPinValue && !parsed.pinFile.empty()) {
        parsed.Wipe();
        error = "pin-value and pin-source exclude each other";
        return false;
    }
    out = parsed;
    parsed.Wipe();
    return true;
}

// Leaves out every PIN attribute; type=enc is added only for an encryption key.
std::string DescribeKey(const KeyUri& uri)
{
    return "zir:serial=" + uri.serial + ";container=" + uri.container + (uri.encryptionKey ? ";type=enc" : "");
}

} // namespace zir_provider
