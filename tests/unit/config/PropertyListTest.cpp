#include <gtest/gtest.h>

#include <string>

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

// Binary dates keep their fraction of a second on both sides of 2001-01-01, also within the
// second either side of it, where libplist's own reading loses which side a date is on.
TEST(PropertyListTest, BinaryDatesKeepTheirFractionBeforeAndAfterTheReferenceDate) {
    using namespace std::chrono;
    constexpr sys_days reference = 2001y / 1 / 1;
    const PropertyList::Date dates[] = {
        PropertyList::Date(sys_days(1990y / 6 / 1) + 500ms),
        PropertyList::Date(reference - 250ms),
        PropertyList::Date(reference + 250ms),
        PropertyList::Date(sys_days(1933y / 1 / 1) + 750ms),
        PropertyList::Date(sys_days(2024y / 2 / 29) + 13h + 750ms),
    };
    for (const auto& date : dates) {
        const PropertyList list = PropertyList::Array{date};
        EXPECT_EQ(PropertyList::parse(list.serialize(PropertyList::Format::binary)), list)
            << date.time_since_epoch().count();
    }
}

// Written by another implementation (Python's plistlib, binary format, sorted keys), so that
// a fault shared by this reader and its own writer cannot hide.
TEST(PropertyListTest, ReadsABinaryListWrittenByAnotherTool) {
    const std::string hex =
        "62706c6973743030db0102030405060708090a0b0c12131415161718191a1b5561727261795464617461546461"
        "74655a"
        "64696374696f6e61727955656d7074795566616c736557696e7465676572586e65676174697665547265616c56"
        "737472"
        "696e675474727565a30d0e0f51611001d11011566e65737465645379657344000102ff3341c5c85c41800000d0"
        "500813"
        "000001000000000013fffffffffffffffb233fd00000000000006f101100fc006d006c00610075007400200026"
        "002000"
        "3c006d00610072006b00750070003e09081f252a2f3a40464e575c63686c6e70737a7e838c8d8e8f98a1aacf00"
        "000000"
        "00000101000000000000001c000000000000000000000000000000d0";
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    }
    EXPECT_EQ(PropertyList::parse(bytes), everyKind());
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

std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    }
    return bytes;
}

TEST(PropertyListTest, MalformedDataIsAPropertyListError) {
    // Binary lists whose dictionary key holds a NUL (written by Python's plistlib), in ASCII
    // and in UTF-16: the library would abort the process reading them.
    const std::string asciiKeyWithNul = fromHex(
        "62706c6973743030d20102030453610062526f6b10015178080d111416000000000000010100000000000000"
        "0500000000000000000000000000000018");
    const std::string utf16KeyWithNul = fromHex(
        "62706c6973743030d101026200e900001001080b10000000000000010100000000000000030000000000000000"
        "0000000000000012");
    for (const std::string_view data :
         {std::string_view(""), std::string_view("just text"), std::string_view("<plist><dict>"),
          std::string_view("bplist00\x01\x02", 10), std::string_view(asciiKeyWithNul),
          std::string_view(utf16KeyWithNul)}) {
        SCOPED_TRACE(data);
        try {
            PropertyList::parse(data);
            ADD_FAILURE() << "parsed";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), domains::propertyList);
        }
    }
}

// What an encoding cannot hold is refused, never written differently: libplist takes C
// strings (a NUL would cut the text short) and stores binary text as UTF-16 (bytes that are
// not UTF-8 would be dropped), and its dates hold 32-bit seconds.
TEST(PropertyListTest, ValuesAnEncodingCannotHoldAreRefused) {
    using namespace std::chrono;
    const std::string nul("before\0after", 12);
    const std::string notUtf8 = "/tmp/out.\x9eog";
    struct Row {
        const char* what;
        PropertyList list;
        bool xmlRefuses;
    };
    const Row rows[] = {
        {"NUL in a string", PropertyList::Dictionary{{"key", nul}}, true},
        {"NUL in a key", PropertyList::Dictionary{{nul, "value"}}, true},
        {"not UTF-8", PropertyList::Dictionary{{"key", notUtf8}}, false},
        {"not UTF-8 key", PropertyList::Dictionary{{notUtf8, "value"}}, false},
        {"date past 2069", PropertyList::Array{PropertyList::Date(sys_days(2100y / 1 / 1))}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
            const bool refused = format == PropertyList::Format::binary || row.xmlRefuses;
            try {
                const std::string written = row.list.serialize(format);
                EXPECT_FALSE(refused) << "written";
                // XML keeps the bytes as they are.
                EXPECT_EQ(PropertyList::parse(written), row.list);
            } catch (const Error& error) {
                EXPECT_TRUE(refused) << error.what();
                EXPECT_EQ(error.domain(), domains::propertyList);
            }
        }
    }
}

}  // namespace
}  // namespace orvex
