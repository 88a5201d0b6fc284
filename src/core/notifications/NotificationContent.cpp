/*
 * Builds notification requests from the service's alerts and for the test message. An alert must
 * pass every check before a request is filled in, and the user info written here is what a later
 * click is decided from.
 */
#include "core/notifications/NotificationContent.h"

#include "core/shared/UrlPredicates.h"

namespace orvex {
namespace {

// Gives nothing for a missing key or a value that is not a string. The pointer refers into
// `object`, so it is valid only while that JSON value lives unchanged.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                       : nullptr;
}

}  // namespace

std::optional<NotificationRequest> NotificationContent::fromAlert(const nlohmann::json& alert,
                                                                  const std::string& webOrigin,
                                                                  const std::string& origin,
                                                                  Options options) {
    if (!alert.is_object()) {
        return std::nullopt;
    }
    const std::string* id = stringMember(alert, "id");
    const std::string* alertTitle = stringMember(alert, "title");
    const std::string* body = stringMember(alert, "body");
    const std::string* webURL = stringMember(alert, "webURL");
    if (id == nullptr || id->empty() || alertTitle == nullptr || body == nullptr ||
        webURL == nullptr) {
        return std::nullopt;
    }
    // size() counts bytes, not characters: a title of 1024 bytes passes, one of 1025 is refused.
    // The body is measured even when the neutral text will replace it.
    if (alertTitle->size() > maximumTitleBytes || body->size() > maximumBodyBytes) {
        return std::nullopt;
    }
    if (!validWebDestination(*webURL, webOrigin)) {
        return std::nullopt;
    }
    NotificationRequest request;
    request.identifier = *id;
    request.title = *alertTitle;
    request.body = options.showMessageText ? *body : std::string(neutralBody);
    request.sound = options.playSound;
    // The texts as received: the click handler checks them again before it uses them.
    request.userInfo["webURL"] = *webURL;
    request.userInfo["webOrigin"] = webOrigin;
    // Unlike a bad "webURL", a bad "localPath" is merely left out; the notification is still built
    // and its click falls back to the web address.
    if (const std::string* localPath = stringMember(alert, "localPath");
        localPath != nullptr && localDestination(*localPath, origin)) {
        request.userInfo["localPath"] = *localPath;
    }
    return request;
}

NotificationRequest NotificationContent::test(const std::string& uuid, Options options) {
    NotificationRequest request;
    request.identifier.append(testIdentifierPrefix).append(uuid);
    request.title = std::string(title);
    request.body = std::string(options.showMessageText ? testBody : neutralBody);
    request.sound = options.playSound;
    // No web address is stored, so the local path is the only destination a click can find.
    request.userInfo.emplace("localPath", "/");
    return request;
}

}  // namespace orvex
