// Device and PIN commands: list the tokens, verify, change and unblock the
// user PIN.
#include <cstdlib>
#include <map>

#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "Token.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Prompt that verifyPin hands to ReadPin for --pin; changePin and unblockPin pass their own prompt
// texts.
const char kUserPinPrompt[] = "User PIN";

// Labels the type string from ZIRGetUkeyType: "0" gives "SKF" and "2" gives "second kind".
// Anything else gives "unknown kind", and that includes the empty string left by a token that
// could not be made current.
std::string kindName(const std::string& type)
{
    return type == "0" ? "SKF" : type == "2" ? "second kind" : "unknown kind";
}

// An unset ZIR_SHE_LIBRARY gives "", so a type "2" token then reports an empty loadedFrom.
std::string sheLibraryPath()
{
    const char* v = std::getenv("ZIR_SHE_LIBRARY");
    return v ? v : "";
}

// A null state means no PIN state is known: the token is not type "0", or SkfPinStates has no
// entry for its serial. Zero tries is checked first, so a locked PIN never shows the default
// marker. Example: triesLeft 3, maxTries 10, isDefault true gives "3 of 10 tries left, default
// PIN".
std::string pinText(const PinState* s)
{
    if (!s)
        return "unknown";
    if (s->triesLeft == 0)
        return "LOCKED (0 of " + std::to_string(s->maxTries) + " tries left)";
    return std::to_string(s->triesLeft) + " of " + std::to_string(s->maxTries) + " tries left" +
           (s->isDefault ? ", default PIN" : "");
}

// Builds the text table and the JSON array in one pass over ids, in the order the library returned
// them. Kind and library were gathered earlier; each PIN state comes from one SkfPinStates map.
int list(Context& ctx)
{
    const std::vector<std::string> ids = ZIRGetDeviceIds();
    // With no ids, the code separates "the SKF library cannot load" (an error) from "nothing is
    // plugged in" (a success with count 0).
    if (ids.empty()) {
        std::string why;
        if (!SkfLibraryLoads(why))
            return ctx.Own(kCodeSkfLibrary, "list",
                           "the SKF library cannot be loaded: " + why + " (set ZIR_SKF_LIBRARY to its path)");
        // An empty list is a success, not an error: the JSON still holds count 0, an empty current
        // and an empty tokens array.
        return ctx.Ok("no token present", Json().num("count", 0).str("current", "").raw("tokens", "[]"),
                      "no token present\n(plug one in; without hardware run zirtool under umockdev-run with a "
                      "device description from 'softskf usb-device' -- README: First run without hardware)\n");
    }
    if (!ctx.args().device.empty()) {
        // --device makes that token the current one, as for every command.
        TokenView selected;
        // A non-negative rc is an exit status to return as it is, for example for an unknown
        // --device. A negative rc means the token is now current. The TokenView is not used after
        // this.
        int rc = OpenToken(ctx, "list", selected, false);
        if (rc >= 0)
            return rc;
    }
    std::string current;
    // If there is no current token, current stays empty: no row is marked with "*", and the
    // restore below is skipped.
    const bool hasCurrent = ZIRGetCurrentDeviceId(current);
    // The library reports the kind and library of the current token only:
    // each token is made current in turn, then the current one is restored.
    struct Row {
        std::string type, library;
    };
    // Rows are keyed by serial, so a serial that appears twice in ids fills the same entry.
    std::map<std::string, Row> rows;
    for (const auto& id : ids) {
        // A copy is passed, so id stays unchanged whatever the call does with its argument.
        std::string selected = id;
        Row row;
        // If the switch fails, the row keeps an empty type and library. It then prints as
        // "(unknown kind)", and its JSON type is -1.
        if (ZIRChangeCurrentDeviceId(selected)) {
            ZIRGetUkeyType(row.type);
            row.library = ZIRLibName();
        }
        rows[id] = row;
    }
    // Puts back the token that was current before the loop, so list leaves the selection as it
    // found it, or as --device set it.
    if (hasCurrent)
        ZIRChangeCurrentDeviceId(current);
    const std::map<std::string, PinState> pins = SkfPinStates();

    std::string text, tokens = "[";
    for (const auto& id : ids) {
        const Row& row = rows[id];
        auto pin = pins.find(id);
        // A PIN state is shown only for type "0" tokens whose serial SkfPinStates knows. Every
        // other token gets "unknown" in the text and a JSON null.
        const PinState* state = row.type == "0" && pin != pins.end() ? &pin->second : nullptr;
        text += (id == current ? "* " : "  ") + id + "  type " + row.type + " (" + kindName(row.type) + ")  library " +
                row.library + "  user PIN: " + pinText(state) + (id == current ? "  (current)" : "") + "\n";
        Json t;
        t.str("serial", id)
            .str("kind", row.type == "0" ? "skf" : row.type == "2" ? "second" : "unknown")
            .num("type", row.type.empty() ? -1 : std::atoi(row.type.c_str()))
            .str("library", row.library)
            .str("loadedFrom", row.type == "0" ? SkfLibraryPath() : row.type == "2" ? sheLibraryPath() : "")
            .boolean("current", id == current);
        if (state)
            t.raw("pin", Json()
                             .num("triesLeft", state->triesLeft)
                             .num("maxTries", state->maxTries)
                             .boolean("locked", state->triesLeft == 0)
                             .boolean("default", state->isDefault)
                             .object());
        else
            t.null("pin");
        // tokens starts as "[", so a size above 1 means an object is already in it and a comma is
        // needed first.
        tokens += (tokens.size() > 1 ? "," : "") + t.object();
    }
    tokens += "]";
    // 1 gives "1 token present"; 3 gives "3 tokens present".
    const std::string message = std::to_string(ids.size()) + (ids.size() == 1 ? " token" : " tokens") + " present";
    return ctx.Ok(message, Json().num("count", static_cast<long long>(ids.size())).str("current", current).raw("tokens", tokens),
                  text);
}

// The PIN is read first, so a bad --pin is a usage error before the token is touched. Login
// returns -1 on success, like OpenToken.
int verifyPin(Context& ctx)
{
    Secret pin;
    // ReadPin returns a non-empty reason on failure, and it is reported as a usage error.
    std::string why = ReadPin(ctx.args(), "pin", kUserPinPrompt, pin);
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = OpenToken(ctx, "verify PIN", token, false);
    if (rc >= 0)
        return rc;
    rc = Login(ctx, token, pin.value);
    if (rc >= 0)
        return rc;
    return ctx.Ok("PIN verified", Json().str("device", token.id));
}

// Counts bytes of the std::string, both bounds inclusive: 6 and 64 pass, 5 and 65 fail. A
// multi-byte character counts more than once.
bool pinLengthOk(const std::string& pin) { return pin.size() >= 6 && pin.size() <= 64; }

// Each check runs only while why is still empty, so the first failing check gives the message.
// There is no Login step: ZIRChangePIN is given the old PIN itself.
int changePin(Context& ctx)
{
    Secret oldPin, newPin;
    std::string why = ReadPin(ctx.args(), "old", "Current user PIN", oldPin);
    if (why.empty())
        why = ReadPin(ctx.args(), "new", "New user PIN", newPin);
    if (why.empty() && !pinLengthOk(newPin.value))
        why = "the new PIN must have 6 to 64 characters";
    // Only a lower bound is checked for the current PIN.
    if (why.empty() && oldPin.value.size() < 6)
        why = "the current PIN has at least 6 characters";
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = OpenToken(ctx, "change PIN", token, false);
    if (rc >= 0)
        return rc;
    // Type "2" tokens are refused after opening, so no change is attempted on them.
    if (token.type == "2")
        return ctx.Own(kCodeNotSupported, "change PIN", "the second token kind's PIN is changed with its own tools");
    if (!ZIRChangePIN(oldPin.value, newPin.value))
        return ctx.Library("change PIN",
                           "the PIN was not changed (a wrong current PIN uses up a try; zirtool list shows the tries left)");
    return ctx.Ok("PIN changed", Json().str("device", token.id));
}

// The library takes the administrator PIN from its setting ZIR_ADMIN_PIN,
// read at its first use; zirtool sets it before it calls the library, and
// wipes its copy afterwards.
class AdminPinSetting {
public:
    // The last argument 1 replaces any value already set in the environment.
    explicit AdminPinSetting(const std::string& pin) { setenv("ZIR_ADMIN_PIN", pin.c_str(), 1); }
    // Zeroes the bytes of the environment string in place before unsetting it. The volatile
    // pointer keeps those writes from being dropped.
    ~AdminPinSetting()
    {
        if (char* v = std::getenv("ZIR_ADMIN_PIN")) {
            for (volatile char* p = v; *p; ++p)
                *p = 0;
        }
        unsetenv("ZIR_ADMIN_PIN");
    }
    // Copying is deleted, so each constructor call is matched by exactly one wipe and unset.
    AdminPinSetting(const AdminPinSetting&) = delete;
    AdminPinSetting& operator=(const AdminPinSetting&) = delete;
};

// Same validation order as changePin, except that the administrator PIN gets no length check.
int unblockPin(Context& ctx)
{
    Secret adminPin, newPin;
    std::string why = ReadPin(ctx.args(), "admin-pin", "Administrator PIN", adminPin);
    if (why.empty())
        why = ReadPin(ctx.args(), "new", "New user PIN", newPin);
    if (why.empty() && !pinLengthOk(newPin.value))
        why = "the new PIN must have 6 to 64 characters";
    if (!why.empty())
        return ctx.Usage(why);
    // Created before OpenToken, so the variable is already set when the library first runs. Every
    // return below, including the early ones, wipes it through the destructor.
    AdminPinSetting setting(adminPin.value);
    TokenView token;
    int rc = OpenToken(ctx, "unblock PIN", token, false);
    if (rc >= 0)
        return rc;
    // Type "2" tokens are refused before ZIRUnblockPIN, so no PIN tries are used up on them.
    if (token.type == "2")
        return ctx.Own(kCodeNotSupported, "unblock PIN", "the second token kind has no administrator PIN unblock");
    if (!ZIRUnblockPIN(newPin.value))
        return ctx.Library("unblock PIN",
                           "the unblock failed, most likely a wrong administrator PIN (one of its tries is used "
                           "up); the user PIN's tries were used up first, so the user PIN is locked now");
    return ctx.Ok("PIN unblocked: the user PIN is the new one, with all its tries", Json().str("device", token.id));
}

// Help text of the --pin option of verify-pin.
const char kPinOptionHelp[] = "user PIN; - reads one line of standard input; without it, asked on a terminal";

// Runs at static initialisation. The && chain stops at the first Register that returns false, so
// the commands after it are not registered.
const bool registered =
    Register({"list",
              "",
              "list the tokens present: serial, kind, library, user PIN tries left; * marks the current one",
              "The PIN state is read from the SKF library without a try (unknown for the second kind).",
              {},
              list}) &&
    Register({"verify-pin", "[--pin PIN]", "verify the user PIN of the current (or --device) token", "",
              {{"pin", "PIN", kPinOptionHelp}}, verifyPin}) &&
    Register({"change-pin",
              "[--old PIN] [--new PIN]",
              "change the user PIN (6 to 64 characters)",
              "A wrong current PIN uses up one of the user PIN's tries.",
              {{"old", "PIN", "current user PIN (- or asked, as --pin)"}, {"new", "PIN", "new user PIN (- or asked)"}},
              changePin}) &&
    Register({"unblock-pin",
              "[--admin-pin PIN] [--new PIN]",
              "give a locked user PIN a new value with the administrator PIN",
              "What an unblock does to the user PIN: the library first uses up all of the user\n"
              "PIN's remaining tries (so the user PIN ends locked whatever it was before), then\n"
              "unblocks it with the administrator PIN and sets the new PIN, with all its tries.\n"
              "So a wrong administrator PIN leaves the user PIN locked, even one that worked\n"
              "before, and uses up one of the administrator PIN's tries. Unblock only a locked\n"
              "PIN, and only with an administrator PIN you are sure of (zirtool list shows the\n"
              "user PIN's tries; softskf pin-info both PINs of a software token).",
              {{"admin-pin", "PIN", "administrator PIN (- or asked on a terminal)"},
               {"new", "PIN", "new user PIN (- or asked on a terminal)"}},
              unblockPin});

} // namespace
} // namespace zirtool
