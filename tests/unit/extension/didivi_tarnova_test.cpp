// The entry points of the extension object other than the sync run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/module_state.h"
#include "extension/didivi_tarnova.h"
#include "support/fake_device.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeDevice;
using testing::FakeSystem;

// The whole description is compared as one string, so order, attributes and CRLF line ends all
// count, and there is no line break after the closing tag.
const std::string kDescription =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<extensioninfo version=\"1.0.0\">\r\n"
    "<vendorname>Ostrowickware LLC (www.ostrowickware.com/support)</vendorname>\r\n"
    "<vendorversion>5.0.1</vendorversion>\r\n"
    "<path>C:\\Programs\\Sync\\TarnovaDIDivi</path>\r\n"
    "<description>Tarnova add-in</description>\r\n"
    "<displayname>Ostrowickware Tarnova</displayname>\r\n"
    "<clsid>{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}</clsid>\r\n"
    "<hasconfiguration>true</hasconfiguration>\r\n"
    "<access><database>Tarnova</database></access>\r\n"
    "</extensioninfo>";

// extension_ is declared last because it is built from state_ and system_, and members are
// constructed in declaration order. It is also destroyed before them.
class ExtensionTest : public ::testing::Test {
 protected:
  FakeSystem system_;
  FakeDevice device_;
  DIDiviCommon state_;
  DIDiviTarnova extension_{state_, system_};
};

// The second call passes in the finished description. If the text were appended instead of
// replaced, it would then appear twice.
TEST_F(ExtensionTest, DescriptionReplacesWhatTheHostPassed) {
  std::string info = "left over from the host";
  extension_.GetExtensionInfo(info);
  EXPECT_EQ(info, kDescription);
  extension_.GetExtensionInfo(info);
  EXPECT_EQ(info, kDescription);
}

// The library path goes into the path element as it is, without being converted to backslashes.
TEST_F(ExtensionTest, DescriptionPathOnPosix) {
  system_.SetPathSeparator('/');
  system_.SetLibraryPath("/usr/local/bin/tarnova-host");
  std::string info;
  extension_.GetExtensionInfo(info);
  EXPECT_THAT(info, ::testing::HasSubstr("\r\n<path>/usr/local/bin/tarnova-host</path>\r\n"));
}

TEST_F(ExtensionTest, ConfigureShowsTheSameBoxForAnyWindow) {
  for (int32_t window : {0, 0x1234, -1}) {
    extension_.Configure(device_.utility(), window);
  }
  ASSERT_EQ(system_.boxes().size(), 3u);
  for (const FakeSystem::Box& box : system_.boxes()) {
    EXPECT_EQ(box.title, "Tarnova DLL Configuration");
    EXPECT_EQ(box.text,
              "\r\nDLL Version: 5.0.1\r\n\r\nFor support visit: www.ostrowickware.com/support");
    EXPECT_EQ(box.icon, BoxIcon::kNone);
  }
  // Configuring must not talk to the device, even though its utility object is handed over.
  EXPECT_TRUE(device_.calls().empty());
}

TEST_F(ExtensionTest, ErrorStringAfterARunAppendsToItsLog) {
  // The run comes first because it leaves the log path in the shared state, and GetErrorString
  // needs that path to append its line.
  system_.SetRegistryString("Software\\Ostrowickware\\Tarnova", "install_type", "none");
  extension_.Process(device_.utility(), device_.access());
  // This copy of the log is taken before the error calls, so the comparison below shows that the
  // run's own lines survive.
  const std::string log = *system_.FileContent(state_.LogFilePath);

  // An empty message still produces a complete line, ending in " - " and the line break.
  for (const std::string message : {"Device disconnected", ""}) {
    extension_.GetErrorString(-2147467259, message);
  }

  // Two calls give two boxes, so the run before them showed none.
  ASSERT_EQ(system_.boxes().size(), 2u);
  EXPECT_EQ(system_.boxes()[0].title, "Data Synchronization Error");
  EXPECT_EQ(system_.boxes()[0].text, "Encountered a problem during synchronization");
  EXPECT_EQ(system_.boxes()[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(system_.FileContent(state_.LogFilePath),
            log +
                "Encountered an error during synchronization: (-2147467259) - Device "
                "disconnected\r\n"
                "Encountered an error during synchronization: (-2147467259) - \r\n");
  EXPECT_FALSE(state_.Log.is_open());
}

// No run has set a log path yet. The box is shown before the log is touched, so the user still
// sees the problem although the call then fails, and no file is created.
TEST_F(ExtensionTest, ErrorStringBeforeAnyRunFailsAfterItsBox) {
  try {
    extension_.GetErrorString(5, "text");
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kBadFileNameOrNumber);
  }
  EXPECT_EQ(system_.boxes().size(), 1u);
  EXPECT_TRUE(system_.Files().empty());
}

TEST_F(ExtensionTest, FieldsArrayAndSaverOutsideARun) {
  extension_.LoadFieldsArray();
  EXPECT_EQ(state_.FieldMap.Cell(0, 0), "31");
  extension_.save_cdbs();  // no records loaded: nothing to write, nothing raised
  EXPECT_TRUE(system_.Files().empty());

  // The stored header states 4 records and one field. The result states 2 records, keeps the line
  // for field 1 and gains one for field 2 with the type passed in. The record row is left out, and
  // no line break follows the last header line.
  system_.AddFile("C:\\x.cdb", "#RECCNT: 4\r\n#FLDNUM:1 TYPE:S SIZE:0\r\nrecord\r\n");
  std::string path = "C:\\x.cdb";
  int16_t records = 2;
  int16_t fields = 2;
  std::string type = "T";
  EXPECT_EQ(extension_.getHeader(path, records, fields, type),
            "#RECCNT: 2\r\n#FLDNUM:1 TYPE:S SIZE:0\r\n#FLDNUM:2 TYPE:T SIZE:0");
  // The arguments are passed as variables, and the call must leave them as they were.
  EXPECT_EQ(path, "C:\\x.cdb");
  EXPECT_EQ(records, 2);
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(type, "T");
}

}  // namespace
}  // namespace tarnova
