/*
 * Checks the text made from a bundle's version and build number, and how both are read from
 * Contents/Info.plist. A missing file throws, whereas a missing or unusable value inside the file
 * just leaves its field empty.
 */
#include <gtest/gtest.h>

#include "config/ConfigFixtures.h"
#include "core/config/BundleVersion.h"
#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

// The build is put in brackets when both parts exist and differ. Equal parts are shown once, a
// single part stands alone, and two empty ones give "unknown".
TEST(BundleVersion, TheTextJoinsVersionAndBuild) {
    const std::vector<std::pair<BundleVersion, std::string>> cases = {
        {{"1.0.0", "1"}, "1.0.0 (1)"}, {{"1.0.0", "1.0.0"}, "1.0.0"},
        {{"1.0.0", ""}, "1.0.0"},      {{"", "42"}, "42"},
        {{"", ""}, "unknown"},
    };
    for (const auto& [version, text] : cases) {
        EXPECT_EQ(version.text(), text);
    }
}

TEST(BundleVersion, IsReadFromTheInfoPlistInEitherEncoding) {
    TemporaryDirectory directory;
    const auto bundle = directory.path() / "Orvex.app";
    const PropertyList info = PropertyList::Dictionary{
        {"CFBundleShortVersionString", "2.3.4"}, {"CFBundleVersion", "17"}, {"Other", 5}};
    // Each round overwrites the same Info.plist. The extra key "Other" holds a number and must not
    // disturb the reading.
    for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        writeFile(bundle / "Contents/Info.plist", info.serialize(format));
        EXPECT_EQ(BundleVersion::read(bundle), (BundleVersion{"2.3.4", "17"}));
    }
    // Values of another type count as absent.
    writeFile(bundle / "Contents/Info.plist",
              PropertyList(PropertyList::Dictionary{{"CFBundleShortVersionString", 2}})
                  .serialize(PropertyList::Format::xml));
    // The first field is empty because 2 is a number and not a string, the second because its key
    // is absent.
    EXPECT_EQ(BundleVersion::read(bundle), (BundleVersion{"", ""}));
}

TEST(BundleVersion, AMissingInfoPlistThrowsItsReadError) {
    TemporaryDirectory directory;
    try {
        BundleVersion::read(directory.path() / "Orvex.app");
        ADD_FAILURE() << "read a missing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "posix");
    }
}

}  // namespace
}  // namespace orvex
