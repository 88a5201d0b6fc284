#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shared/SecretRedaction.h"

using namespace orvex;

namespace {

const std::string token = "Qm9yZWFsaXMtdG9rZW4tZm9yLXRoZS10ZXN0cy0xMjM";  // 43 characters
const std::string marker(sessionTokenLineMarker);

TEST(SecretRedaction, ALineHoldingTheTokenIsLeftOutWhereverTheTokenStands) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {token, marker},
        {"token=" + token, marker},
        {token + " written", marker},
        {"GET /api/native/alerts?observer=x&token=" + token + "&y=1 401", marker},
        {"{\"token\":\"" + token + "\"}", marker},
        // The indentation stays, so the marker stays where the line was.
        {"    " + token + " x", "    " + marker},
        {"\t token=" + token, "\t " + marker},
        // Parts of the token are not the token: such lines stay as they are.
        {"prefix " + token.substr(0, 20), "prefix " + token.substr(0, 20)},
        {token.substr(1), token.substr(1)},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(redactSecrets(line, token), expected);
    }
}

TEST(SecretRedaction, BearerCredentialsAreRedactedWhateverTheToken) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authorization: Bearer abc.DEF-ghi_jkl~+/==", "Authorization: Bearer [redacted]"},
        {"authorization: bearer abc", "authorization: bearer [redacted]"},
        {"{\"authorization\":\"Bearer abc\",\"x\":1}",
         "{\"authorization\":\"Bearer [redacted]\",\"x\":1}"},
        {"AUTHORIZATION:\tBEARER\tabc rest", "AUTHORIZATION:\tBEARER\t[redacted] rest"},
        {"Bearer one, Bearer two", "Bearer [redacted], Bearer [redacted]"},
        // Not a bearer value: the word alone, inside another word, or without credentials.
        {"Authorization: Bearer", "Authorization: Bearer"},
        {"Authorization: Bearer ", "Authorization: Bearer "},
        {"Forbearer abc", "Forbearer abc"},
        {"Bearers abc", "Bearers abc"},
        {"Bearer [redacted]", "Bearer [redacted]"},
        {"Authorization: Basic dXNlcg==", "Authorization: Basic dXNlcg=="},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(redactSecrets(line, token), expected);
        EXPECT_EQ(redactSecrets(line, ""), expected);
    }
}

TEST(SecretRedaction, EveryLineIsJudgedOnItsOwnAndTheLinesKeepTheirPlaces) {
    const std::string text = "first line\n" + token + "\n\nmiddle\nagain " + token +
                             " here\nAuthorization: Bearer " + token + "\nlast\n";
    EXPECT_EQ(redactSecrets(text, token),
              "first line\n" + marker + "\n\nmiddle\n" + marker + "\n" + marker + "\nlast\n");
    // Without a final line break none is added.
    EXPECT_EQ(redactSecrets("a\n" + token, token), "a\n" + marker);
    // A token split over two lines is in neither of them.
    const std::string split = token.substr(0, 20) + "\n" + token.substr(20) + "\n";
    EXPECT_EQ(redactSecrets(split, token), split);
}

TEST(SecretRedaction, WithoutATokenOnlyBearerValuesChange) {
    const std::string text = "one\n\ntwo " + token + "\nAuthorization: Bearer x\n";
    EXPECT_EQ(redactSecrets(text, ""),
              "one\n\ntwo " + token + "\nAuthorization: Bearer [redacted]\n");
    EXPECT_EQ(redactSecrets("", token), "");
    EXPECT_EQ(redactSecrets("\n\n", token), "\n\n");
}

}  // namespace
