#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app/OrvexMain.h"
#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class FakeApplicationHost final : public ApplicationHost {
  public:
    LoginItemsService& loginItems() override { return service; }
    void waitUntil(const std::function<bool()>& done) override {
        ++waits;
        if (!done()) {
            service.completeUnregister();
        }
    }
    ServiceConfiguration loadConfiguration() override {
        if (configurationError) {
            throw *configurationError;
        }
        return *harness.configuration;
    }
    void showAlertAndWait(const AlertRequest& alert) override { alerts.push_back(alert); }
    int runApplication(const ServiceConfiguration& configuration) override {
        ranWith = configuration;
        return 0;
    }
    void writeStandardOutput(std::string_view text) override { out += text; }
    void writeStandardError(std::string_view text) override { err += text; }

    AppHarness harness;
    Trace trace;
    FakeLoginItemsService service{trace};
    std::optional<Error> configurationError;
    std::vector<AlertRequest> alerts;
    std::optional<ServiceConfiguration> ranWith;
    std::string out;
    std::string err;
    int waits = 0;
};

TEST(OrvexMain, UnregisteringAnEnabledAgentPrintsTheStatusReadAfterwards) {
    FakeApplicationHost host;
    host.service.currentStatus = LoginItemStatus::enabled;
    host.service.holdUnregisterCompletion = true;
    EXPECT_EQ(OrvexMain::main({"Orvex", "-v", "--unregister-service"}, host), 0);
    EXPECT_EQ(host.service.unregisterCalls, 1);
    EXPECT_EQ(host.waits, 1);
    EXPECT_EQ(host.out, "SMAppService status=0\n");
    EXPECT_FALSE(host.ranWith) << "no window, menu or loop";
    EXPECT_THAT(host.alerts, IsEmpty());
}

TEST(OrvexMain, UnregisteringWhenNotRegisteredOnlyPrintsTheStatus) {
    FakeApplicationHost host;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 0);
    EXPECT_EQ(host.service.unregisterCalls, 0);
    EXPECT_EQ(host.out, "SMAppService status=0\n");
}

TEST(OrvexMain, EveryOtherStatusIsUnregistered) {
    for (const auto status : {LoginItemStatus::requiresApproval, LoginItemStatus::notFound}) {
        FakeApplicationHost host;
        host.service.currentStatus = status;
        EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 0);
        EXPECT_EQ(host.service.unregisterCalls, 1);
    }
}

TEST(OrvexMain, AFailedUnregistrationIsAFatalStartFailure) {
    FakeApplicationHost host;
    host.service.currentStatus = LoginItemStatus::enabled;
    const Error refused("systemd", 4, "Access denied");
    host.service.unregisterError = refused;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 1);
    EXPECT_EQ(host.err, "Orvex: " + refused.description() + "\n");
    EXPECT_EQ(host.out, "");
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].messageText, "Access denied");
    EXPECT_THAT(host.alerts[0].buttons, ElementsAre("OK"));
    EXPECT_EQ(host.alerts[0].presentation, AlertRequest::Presentation::applicationModal);
}

TEST(OrvexMain, UnregisteringWithoutAServiceManagerFailsWithAPlainMessage) {
    FakeApplicationHost host;
    host.service.available = false;
    host.service.currentStatus = LoginItemStatus::enabled;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 1);
    EXPECT_EQ(host.service.unregisterCalls, 0);
    EXPECT_EQ(host.out, "");
    EXPECT_THAT(host.err, HasSubstr("none is running for this account"));
}

TEST(OrvexMain, AConfigurationThatCannotBeBuiltEndsWithStatus1BeforeAnyWindow) {
    FakeApplicationHost host;
    host.configurationError = orvexError(1, "The bundled service configuration is invalid.");
    EXPECT_EQ(OrvexMain::main({"Orvex"}, host), 1);
    EXPECT_EQ(host.err,
              "Orvex: The bundled service configuration is invalid. (com.quorlan.orvex error 1)\n");
    EXPECT_EQ(host.alerts.size(), 1u);
    EXPECT_FALSE(host.ranWith);
}

TEST(OrvexMain, ANormalStartRunsTheApplicationWithTheBundlesConfiguration) {
    FakeApplicationHost host;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service-later"}, host), 0);
    ASSERT_TRUE(host.ranWith);
    EXPECT_EQ(*host.ranWith, *host.harness.configuration);
    EXPECT_EQ(host.service.statusReads, 0);
}

}  // namespace
