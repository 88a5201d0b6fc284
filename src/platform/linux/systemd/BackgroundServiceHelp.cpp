/*
 * Builds the HTML help page for a masked service and the file URL it links to. Each value becomes
 * HTML text before it is joined to the fixed pieces of the page, and the folder link goes through
 * fileURL first. The results depend only on the arguments; no file is read or written.
 */
#include "platform/linux/systemd/BackgroundServiceHelp.h"

namespace orvex {

namespace {

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b becomes
// a&lt;b. Quotes are covered too because the folder URL stands inside a quoted href attribute.
std::string html(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string backgroundServiceHelpPage(std::string_view unitName,
                                      const std::filesystem::path& maskLink) {
    const std::string unit = html(unitName);
    const std::string link = html(maskLink.string());
    // The order matters: percent-encoding works on the raw path, and HTML escaping then treats the
    // finished URL as text.
    const std::string folder = html(fileURL(maskLink.parent_path()));
    return R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Allow Orvex to run in the background</title>
<style>body{font:15px/1.5 sans-serif;max-width:42em;margin:2em auto;padding:0 1em}
code,pre{background:#f2f2f2;border-radius:4px;padding:.1em .3em}pre{padding:.6em}</style>
</head><body>
<h1>Allow Orvex to run in the background</h1>
<p>Orvex keeps its background service running as a systemd user service named
<code>)" + unit +
           R"(</code>. It is turned off for your account: the service is
<em>masked</em>, so it cannot start, not even at login.</p>
<h2>To allow it</h2>
<p>Run this command in a terminal:</p>
<pre>systemctl --user unmask )" +
           unit + R"(</pre>
<p>or delete the file <code>)" +
           link + R"(</code> (a link to <code>/dev/null</code>) in
<a href=")" +
           folder + R"(">its folder</a>.</p>
<p>Then return to Orvex and choose <strong>Retry</strong>.</p>
<h2>To keep it off</h2>
<p>Leave the service masked. Orvex cannot keep its service available while its window is
closed.</p>
</body></html>
)";
}

std::string fileURL(const std::filesystem::path& path) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path.string()) {
        // The cast keeps bytes above 0x7f from being negative where char is signed, which would
        // make the index into hex invalid. Bytes are encoded one by one: a space gives %20, and
        // the UTF-8 pair C3 A9 gives %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '/';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

}  // namespace orvex
