#pragma once

// What the web-process extension and the application say to each other. Kept free of WebKit
// types so that both sides (two different libraries) share one definition.
//
// Initialization data (GVariant "(asas)"): the plain channel names and the reply-capable ones.
//
// A script message, web process to application: a WebKitUserMessage named
// `scriptMessageName` with parameters "(ssbs)": channel, body as JSON text, whether the
// sending frame is the main frame, and the sending frame's current address.
//
// The reply to a reply-capable channel, application to web process: a WebKitUserMessage
// named `scriptReplyName` with parameters "(bs)": true and the result as JSON text, or false
// and the error message.
namespace orvex::webextension {

inline constexpr const char* scriptMessageName = "com.quorlan.orvex.script-message";
inline constexpr const char* scriptReplyName = "com.quorlan.orvex.script-reply";
inline constexpr const char* initializationType = "(asas)";
inline constexpr const char* scriptMessageType = "(ssbs)";
inline constexpr const char* scriptReplyType = "(bs)";
// The file name of the extension module inside its directory.
inline constexpr const char* moduleFileName = "liborvex-webextension.so";

}  // namespace orvex::webextension
