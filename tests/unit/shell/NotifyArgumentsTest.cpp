/*
 * Checks how a notification request becomes the argument list of the Notify bus call, first field
 * by field and then as the finished variant. The result depends on the request, the id to replace,
 * the desktop entry name and what the server can do, the last being passed in as a small struct.
 * No server is needed, since the builder's output is compared directly.
 */
#include <gtest/gtest.h>

#include "platform/linux/dbus/DbusParameters.h"
#include "platform/linux/dbus/NotifyArguments.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {
namespace {

// The body holds the characters that markup escaping changes: a less-than sign, an ampersand and
// quotes. One text therefore serves both the escaped and the plain case.
NotificationRequest alert(bool sound) {
    return NotificationRequest{
        .identifier = "orvex-alert-7",
        .title = "Build finished",
        .body = "3 < 4 & \"done\"",
        .sound = sound,
        .userInfo = {{"localPath", "/"}},
    };
}

// Printing with TRUE adds type annotations, so a wrong integer width shows up as a different
// string. The text is copied into the returned string before g_autofree releases it.
std::string printed(GVariant* floating) {
    GVariantPtr variant(floating);
    g_autofree gchar* text = g_variant_print(variant.get(), TRUE);
    return text;
}

TEST(NotifyArguments, carryTitleBodyDefaultActionAndDesktopEntry) {
    auto arguments = buildNotifyArguments(alert(true), 0, "com.quorlan.orvex", {});

    EXPECT_EQ(arguments.appName, "Orvex");
    EXPECT_EQ(arguments.replacesId, 0u);
    EXPECT_EQ(arguments.summary, "Build finished");
    EXPECT_EQ(arguments.body, "3 < 4 & \"done\"");
    EXPECT_EQ(arguments.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(arguments.hints.at("desktop-entry"),
              NotifyArguments::Hint(std::string("com.quorlan.orvex")));
    EXPECT_EQ(arguments.expireTimeout, -1);
}

// The two hints exclude each other: a request with sound names one, and a silent request asks the
// server to suppress its own. Both absences are checked, because a server given both could follow
// either.
TEST(NotifyArguments, soundFollowsEachRequest) {
    auto withSound = buildNotifyArguments(alert(true), 0, "com.quorlan.orvex", {});
    EXPECT_EQ(withSound.hints.at("sound-name"),
              NotifyArguments::Hint(std::string("message-new-instant")));
    EXPECT_FALSE(withSound.hints.contains("suppress-sound"));

    auto silent = buildNotifyArguments(alert(false), 0, "com.quorlan.orvex", {});
    EXPECT_EQ(silent.hints.at("suppress-sound"), NotifyArguments::Hint(true));
    EXPECT_FALSE(silent.hints.contains("sound-name"));
}

TEST(NotifyArguments, bodyIsEscapedOnlyForServersThatReadMarkup) {
    auto markup = buildNotifyArguments(alert(true), 0, "com.quorlan.orvex", {.bodyMarkup = true});
    EXPECT_EQ(markup.body, "3 &lt; 4 &amp; &quot;done&quot;");
    // The title is never markup.
    EXPECT_EQ(markup.summary, "Build finished");
}

// A bus string ends at a NUL: each becomes U+FFFD, so the text after it is still shown.
TEST(NotifyArguments, aNulInTheTextDoesNotCutItShort) {
    NotificationRequest request = alert(true);
    // The explicit length keeps the NUL and what follows: 5 letters, the NUL and 5 more characters
    // make 11. Without it the string would end after "Build" and the test would prove nothing.
    request.title = std::string("Build\0 done", 11);
    request.body = std::string("a\0<b>", 5);
    for (const bool markup : {false, true}) {
        auto arguments =
            buildNotifyArguments(request, 0, "com.quorlan.orvex", {.bodyMarkup = markup});
        EXPECT_EQ(arguments.summary, "Build\xEF\xBF\xBD done");
        // Escaping must leave the three UTF-8 bytes of U+FFFD alone and still reach the tag behind
        // them.
        EXPECT_EQ(arguments.body, markup ? "a\xEF\xBF\xBD&lt;b&gt;" : "a\xEF\xBF\xBD<b>");
    }
}

TEST(NotifyArguments, replacementCarriesTheServersId) {
    EXPECT_EQ(buildNotifyArguments(alert(true), 41, "com.quorlan.orvex", {}).replacesId, 41u);
}

TEST(NotifyArguments, wireFormIsTheNotifySignature) {
    auto arguments = buildNotifyArguments(alert(false), 9, "com.quorlan.orvex", {});
    // The whole text is compared, so the order of the hints counts as well as their types: urgency
    // must be a byte, and the replaced id an unsigned 32-bit number.
    EXPECT_EQ(printed(notifyParameters(arguments)),
              "('Orvex', uint32 9, 'com.quorlan.orvex', 'Build finished', '3 < 4 & \"done\"', "
              "['default', 'Open'], {'desktop-entry': <'com.quorlan.orvex'>, "
              "'suppress-sound': <true>, 'urgency': <byte 0x01>}, -1)");
}

TEST(NotificationAuthorization, followsWhetherAServerAnswers) {
    EXPECT_EQ(authorizationFromServer(true), AuthorizationStatus::authorized);
    EXPECT_EQ(authorizationFromServer(false), AuthorizationStatus::denied);
}

}  // namespace
}  // namespace orvex
