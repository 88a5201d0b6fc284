/*
 * Checks the writers that put values into unit files and the readers that take them back. Command
 * words, paths, unit names and metadata each have their own rules, so each has a table of inputs
 * and exact outputs. Command words and metadata escape awkward characters, whereas paths and
 * labels that can't be written faithfully give no value.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/Error.h"
#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex::unit_syntax {
namespace {

// The dollar mode is chosen by the caller, because systemd expands variables in arguments but not
// in the program's path.
TEST(UnitSyntax, QuotedWordsKeepEveryCharacterAndExpandNothing) {
    struct Case {
        std::string value;
        Dollar dollar;
        std::string written;
    };
    // An empty value still becomes a pair of quotes, or the word would vanish from the command.
    // Control characters become escapes, while UTF-8 bytes, single quotes, ";" and "#" pass
    // unchanged inside the double quotes.
    const Case cases[] = {
        {"plain", Dollar::doubled, R"("plain")"},
        {"", Dollar::doubled, R"("")"},
        {"50% %h", Dollar::doubled, R"("50%% %%h")"},
        {"$HOME ${X}", Dollar::doubled, R"("$$HOME $${X}")"},
        {"$HOME", Dollar::literal, R"("$HOME")"},
        {"say \"hi\"", Dollar::doubled, R"("say \"hi\"")"},
        {"C:\\dir\\", Dollar::doubled, R"("C:\\dir\\")"},
        {"two\nlines\r\tand", Dollar::doubled, R"("two\nlines\r\tand")"},
        {std::string("bell\x07 del\x7f"), Dollar::doubled, R"("bell\x07 del\x7f")"},
        {"'single' ; #", Dollar::doubled, R"("'single' ; #")"},
        {"caf\xc3\xa9", Dollar::doubled, "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quotedWord(c.value, c.dollar), c.written) << c.value;
    }
}

TEST(UnitSyntax, PathsAreWrittenOnlyWhenTheManagerReadsThemBackUnchanged) {
    struct Case {
        std::string path;
        std::optional<std::string> written;
    };
    // "/100%/%h" becomes "/100%%/%%h"; nothing else is escaped. Paths with "//", ".", ".." or a
    // final slash are refused rather than tidied, and so are those ending in a space or backslash,
    // which systemd would strip or take as a line continuation.
    const Case cases[] = {
        {"/home/u/Library/Logs/Orvex/x.log", "/home/u/Library/Logs/Orvex/x.log"},
        {"/", "/"},
        {"/with space/\"q\" 'q' \\b", "/with space/\"q\" 'q' \\b"},
        {"/100%/%h", "/100%%/%%h"},
        {"relative/path", std::nullopt},
        {"", std::nullopt},
        {"~/x", std::nullopt},
        {"/a//b", std::nullopt},
        {"/a/./b", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/a/b/", std::nullopt},
        {"/a/b\\", std::nullopt},
        {"/a/b ", std::nullopt},
        {"/a\nExecStart=/bin/evil", std::nullopt},
        {"/a\tb", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathValue(c.path), c.written) << c.path;
    }
}

TEST(UnitSyntax, LabelsBecomeServiceUnitsOrAreRefused) {
    EXPECT_EQ(unitNameForLabel("com.quorlan.orvex.service"), "com.quorlan.orvex.service.service");
    EXPECT_EQ(unitNameForLabel("local.emro-durable-app"), "local.emro-durable-app.service");
    EXPECT_EQ(unitNameForLabel("a:b_c-d"), "a:b_c-d.service");
    // 247 characters and the 8 of ".service" make 255, the longest unit name allowed; a label of
    // 248 is among the refused ones below.
    EXPECT_EQ(unitNameForLabel(std::string(247, 'a')).size(), 255u);

    const std::string refused[] = {
        "",
        std::string(248, 'a'),
        "has space",
        "line\nbreak",
        "template@instance",
        "back\\slash",
        "per%cent",
        "dollar$",
        "slash/label",
        "quote\"",
        "caf\xc3\xa9",
        "label\n[Service]\nExecStartPre=/bin/evil",
    };
    // Both forms must agree: one returns nothing, the other throws.
    for (const std::string& label : refused) {
        EXPECT_EQ(tryUnitNameForLabel(label), std::nullopt) << label;
        try {
            unitNameForLabel(label);
            ADD_FAILURE() << "accepted " << label;
        } catch (const Error& error) {
            EXPECT_TRUE(
                error.is(systemdDomain, static_cast<std::int64_t>(SystemdErrorCode::invalidLabel)));
            // The message may quote the label, but a line break in it must not split the message.
            EXPECT_EQ(error.message().find('\n'), std::string::npos) << error.message();
        }
    }
}

TEST(UnitSyntax, EnvironmentNamesArePlainIdentifiers) {
    for (const char* name : {"PATH", "_x", "EMRO_DURABLE_PORT", "a1"}) {
        EXPECT_TRUE(isEnvironmentName(name)) << name;
    }
    // A digit may follow but not lead, and '=' would end the name early.
    for (const char* name : {"", "1A", "A B", "A=B", "A-B", "A\nB", "A$"}) {
        EXPECT_FALSE(isEnvironmentName(name)) << name;
    }
}

TEST(UnitSyntax, MetadataRoundTripsAnyValueAndRejectsForeignText) {
    // The explicit length 10 keeps the text after the NUL.
    const std::string values[] = {
        "",
        "plain",
        "50% $HOME",
        "\"quoted\" and \\backslash\\",
        "line\nbreak\r\ttab",
        std::string("nul\0inside", 10),
        "trailing\\",
        "\x01\x1f\x7f",
    };
    for (const std::string& value : values) {
        const std::string written = quotedMetadata(value);
        // Metadata must stay on one line, or the rest would be read as further directives.
        EXPECT_EQ(written.find('\n'), std::string::npos);
        EXPECT_EQ(unquoteMetadata(written), value) << written;
    }
    // In the last text the final quote is escaped, so the word is never closed.
    for (const char* text : {"", "\"", "unquoted", "\"open", "\"bad\\q\"", "\"\\x4\"", "\"\\xzz\"",
                             "\"in\"side\"", "\"ends\\\""}) {
        EXPECT_EQ(unquoteMetadata(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace orvex::unit_syntax
