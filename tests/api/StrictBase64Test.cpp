// The strict Base64 of API arguments: a table of texts with their meaning,
// and the decoder against a one-character-at-a-time statement of the rules
// over many generated texts (white space, padding and stray characters in
// every position), so the four-at-a-time path accepts and refuses exactly
// what the rules do.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "api/StrictBase64.h"
#include "core/CBase64.h"

namespace {

// The rules, one character at a time: the alphabet, white space anywhere,
// "=" only to complete the last group (two or three characters before it),
// zero bits after the last byte.
bool Rules(const std::string& text, std::string& out)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int filled = 0, padding = 0;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            if (filled + padding < 2 || ++padding + filled > 4)
                return false;
            continue;
        }
        const auto v = alphabet.find(static_cast<char>(c));
        if (v == std::string::npos || padding)
            return false;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++filled == 4) {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8);
            bytes += static_cast<char>(group);
            group = 0;
            filled = 0;
        }
    }
    if (padding && filled + padding != 4)
        return false;
    if (filled == 1 || (filled == 2 && (!padding || (group & 0xF))) || (filled == 3 && (!padding || (group & 0x3))))
        return false;
    if (filled == 2)
        bytes += static_cast<char>(group >> 4);
    if (filled == 3) {
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2);
    }
    out = bytes;
    return true;
}

TEST(StrictBase64, TableOfTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", true, ""},
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YQ==", true, "a"},
        {"YW Jj\r\n", true, "abc"},                  // white space anywhere
        {"YQ= =", true, "a"},                       // even inside the padding
        {"YWJjYWJjYWJj\nYWJj", true, "abcabcabcabc"}, // a line break between groups
        {"YWJ", false, ""},                         // not a whole group
        {"YQ=", false, ""},                         // short padding
        {"YQ==YWJj", false, ""},                    // padding before the end
        {"YR==", false, ""},                        // bits after the last byte
        {"YWJj!", false, ""},                       // a stray character
        {"YW-J", false, ""},                        // the URL-safe alphabet
        {"Y===", false, ""},                        // one character holds no byte
        {"====", false, ""},
    };
    for (const Case& c : cases) {
        ByteArray out(std::string("untouched"));
        EXPECT_EQ(zir_api::DecodeStrictBase64(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out.toString(), c.ok ? std::string(c.bytes) : "untouched") << c.text;
    }
}

TEST(StrictBase64, AgreesWithTheRulesOnGeneratedTexts)
{
    std::mt19937 rng(17);
    const std::string noise = " \t\r\n=!-_\x01\x80";
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        std::string text = CBase64::Encode(bytes);
        // Up to three edits: insert, replace or delete a character.
        for (int e = static_cast<int>(rng() % 4); e > 0; --e) {
            const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
            const char c = rng() % 3 ? noise[rng() % noise.size()] : "AZaz09+/"[rng() % 8];
            switch (rng() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size())
                    text[at] = c;
                break;
            default:
                if (at < text.size())
                    text.erase(at, 1);
            }
        }
        std::string want;
        const bool ok = Rules(text, want);
        ByteArray got;
        ASSERT_EQ(zir_api::DecodeStrictBase64(text, got), ok) << "\"" << text << "\"";
        if (ok) {
            ASSERT_EQ(got.toString(), want) << "\"" << text << "\"";
        }
    }
}

} // namespace
