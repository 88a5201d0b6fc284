#include <gtest/gtest.h>

#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {
namespace {

PropertyList everyKind() {
    using namespace std::chrono;
    return PropertyList::Dictionary{
        {"string", "ümlaut & <markup>"},
        {"empty", ""},
        {"integer", std::int64_t{1} << 40},
        {"negative", -5},
        {"true", true},
        {"false", false},
        {"real", 0.25},
        {"date", PropertyList::Date(sys_days(2024y / 2 / 29) + 13h + 5min + 7s)},
        {"data", PropertyList::Data{0, 1, 2, 255}},
        {"array", PropertyList::Array{"a", 1, PropertyList::Dictionary{{"nested", "yes"}}}},
        {"dictionary", PropertyList::Dictionary{}},
    };
}

TEST(PropertyListTest, BothEncodingsRoundTripEveryKindOfValue) {
    for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        SCOPED_TRACE(format == PropertyList::Format::xml ? "xml" : "binary");
        EXPECT_EQ(PropertyList::parse(everyKind().serialize(format)), everyKind());
    }
}

TEST(PropertyListTest, ReadsHandWrittenXml) {
    const auto parsed = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.quorlan.orvex.service</string>
	<key>EnvironmentVariables</key>
	<dict>
		<key>EMRO_DURABLE_PORT</key>
		<string>4789</string>
	</dict>
	<key>RunAtLoad</key>
	<true/>
</dict>
</plist>
)");
    const PropertyList expected = PropertyList::Dictionary{
        {"Label", "com.quorlan.orvex.service"},
        {"EnvironmentVariables", PropertyList::Dictionary{{"EMRO_DURABLE_PORT", "4789"}}},
        {"RunAtLoad", true},
    };
    EXPECT_EQ(parsed, expected);
    EXPECT_EQ(parsed.find("EnvironmentVariables")->stringDictionary(),
              (std::map<std::string, std::string>{{"EMRO_DURABLE_PORT", "4789"}}));
    EXPECT_EQ(parsed.find("missing"), nullptr);
}

TEST(PropertyListTest, MalformedDataIsAPropertyListError) {
    for (const std::string_view data :
         {std::string_view(""), std::string_view("just text"), std::string_view("<plist><dict>"),
          std::string_view("bplist00\x01\x02", 10)}) {
        SCOPED_TRACE(data);
        try {
            PropertyList::parse(data);
            ADD_FAILURE() << "parsed";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), domains::propertyList);
        }
    }
}

}  // namespace
}  // namespace orvex
