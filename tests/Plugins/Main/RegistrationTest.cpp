// The Main plug-in's start: its classes, its two class extensions and its
// thirty-six global methods, as kzqhost lists and describes them under the
// host versions that steer registration.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "MainPluginHarness.h"
#include "Process.h"

namespace {

using namespace kzq::test;

// The order counts: the tests compare this vector element by element with the output of "list", so
// a new member's key belongs at the place where it is listed. Keys with ".Set" belong to setters
// of their own. A property such as Bold has one key, which serves for reading and writing.
const std::vector<std::string> kClassKeys = {
    "StdoutKZQ.__exit",
    "StdoutKZQ.Flush",
    "StdoutKZQ.Write(data as string)",
    "StdoutKZQ.AttachConsole(ProcessID as integer = -1) as integer",
    "StdoutKZQ.FreeConsole as integer",
    "StdinKZQ.__exit",
    "StdinKZQ.FreeConsole as integer",
    "StdinKZQ.AttachConsole(ProcessID as integer = -1) as integer",
    "StdinKZQ.Flush",
    "StdinKZQ.IsReady as boolean",
    "StdinKZQ.Read(count as integer) as string",
    "StdinKZQ.GetCharacter as integer",
    "StdinKZQ.ReadInteger(byref value as integer) as integer",
    "StdinKZQ.ReadDouble(byref value as double) as integer",
    "StdinKZQ.ReadString(byref value as string) as integer",
    "StyleDataKZQ.__exit",
    "StyleDataKZQ.FontAvailable",
    "StyleDataKZQ.ColorAvailable",
    "StyleDataKZQ.Bold",
    "StyleDataKZQ.Italic",
    "StyleDataKZQ.Underline",
    "StyleDataKZQ.Outline",
    "StyleDataKZQ.Shadow",
    "StyleDataKZQ.Condense",
    "StyleDataKZQ.Extend",
    "StyleDataKZQ.TextOffset",
    "StyleDataKZQ.TextHeight",
    "StyleDataKZQ.FontID",
    "StyleDataKZQ.FontID.Set",
    "StyleDataKZQ.FontName",
    "StyleDataKZQ.FontName.Set",
    "StyleDataKZQ.TextSize",
    "StyleDataKZQ.TextColor",
    "StyleDataKZQ.TextColor.Set",
    "StyleDataKZQ.Red",
    "StyleDataKZQ.Red.Set",
    "StyleDataKZQ.Green",
    "StyleDataKZQ.Green.Set",
    "StyleDataKZQ.Blue",
    "StyleDataKZQ.Blue.Set",
    "StyleDataKZQ.Text",
    "StyleDataKZQ.Text.Set",
    "StyleDataKZQ.Style",
    "StyleDataKZQ.TextLength",
    "StyleDataListKZQ.__exit",
    "StyleDataListKZQ.Count",
    "StyleDataListKZQ.Style(index as integer) as StyleDataKZQ",
    "TimeZoneKZQ.__init",
    "TimeZoneKZQ.__exit",
    "TimeZoneKZQ.GmtDeltaTotalseconds",
    "TimeZoneKZQ.GmtDeltaSeconds",
    "TimeZoneKZQ.GmtDeltaMinutes",
    "TimeZoneKZQ.GmtDeltaHours",
    "TimeZoneKZQ.Latitude.Get",
    "TimeZoneKZQ.Longitude.Get",
    "TimeZoneKZQ.StandardName",
    "TimeZoneKZQ.DaylightName",
};

// The "folderitem" extension: the declaration of its table and the one its
// generated module files it under.
struct ExtensionMethod {
  // The class extension uses the first form behind "folderitem.", the module the second. In the
  // second the instance becomes a leading "extends ref" parameter: "(delimiter ...)" turns into
  // "(extends ref as folderitem, delimiter ...)", and a declaration without parameters gains a
  // parameter list.
  std::string declaration, rewritten;
};
// One table serves both kinds of host, so the two strings of an entry must describe the same
// method and the entries must stand in listing order.
const std::vector<ExtensionMethod> kFolderItemMethods = {
    {"VolumeUUIDKZQ as string", "VolumeUUIDKZQ(extends ref as folderitem) as string"},
    {"DisplayPathKZQ(delimiter as string = \"/\") as string",
     "DisplayPathKZQ(extends ref as folderitem, delimiter as string = \"/\") as string"},
    {"NameExtensionKZQ as string", "NameExtensionKZQ(extends ref as folderitem) as string"},
    {"NameWithoutExtensionKZQ as string", "NameWithoutExtensionKZQ(extends ref as folderitem) as string"},
    {"VolumeSizeKBKZQ as Int64", "VolumeSizeKBKZQ(extends ref as folderitem) as Int64"},
    {"VolumeSizeKZQ as Int64", "VolumeSizeKZQ(extends ref as folderitem) as Int64"},
    {"VolumeFreeSizeKBKZQ as Int64", "VolumeFreeSizeKBKZQ(extends ref as folderitem) as Int64"},
    {"VolumeFreeSizeKZQ as Int64", "VolumeFreeSizeKZQ(extends ref as folderitem) as Int64"},
    {"FSSpecKZQ as memoryblock", "FSSpecKZQ(extends ref as folderitem) as memoryblock"},
    {"FSRefKZQ as memoryblock", "FSRefKZQ(extends ref as folderitem) as memoryblock"},
    {"FSRefNameKZQ(byref name as string) as memoryblock",
     "FSRefNameKZQ(extends ref as folderitem, byref name as string) as memoryblock"},
    {"IsFileDataForkOpenReadWriteKZQ as boolean", "IsFileDataForkOpenReadWriteKZQ(extends ref as folderitem) as boolean"},
    {"IsFileResourceForkOpenReadWriteKZQ as boolean",
     "IsFileResourceForkOpenReadWriteKZQ(extends ref as folderitem) as boolean"},
};
// Kept apart from the folderitem table because it belongs to another class; its line comes before
// the folderitem lines in both layouts.
const ExtensionMethod kTextEncodingMethod = {"InternetNameKZQ as string",
                                             "InternetNameKZQ(extends ref as TextEncoding) as string"};

// The whole declaration is the key, which is how the two DelayKZQ overloads stay distinct. Spacing
// is part of it as well: "memoryblock,len" has no blank after the comma and would not match with
// one. EncodingNameKZQ has its "extends" in the declaration itself and is filed as a global under
// all tested hosts.
const std::vector<std::string> kGlobals = {
    "GetVariantArrayKZQ(VariantContainingArray as variant) as variant()",
    "EncodingNameKZQ(extends Text as string) as string",
    "GetVariantArrayUboundKZQ(v as variant) as integer",
    "GetVariantArrayValueKZQ(v as variant, index as integer) as variant",
    "ArrayIsAKZQ(v as variant, ClassName as string) as boolean",
    "ObjectIsAKZQ(o as object, ClassName as string) as boolean",
    "SetCurrentWorkingDirectoryKZQ(path as folderitem) as boolean",
    "DecompileMacStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ",
    "DecompileWinStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ",
    "GetHash32KZQ(s as string) as UInt32",
    "GetEncodingOfStringKZQ(s as string) as UInt32",
    "SetEncodingOfStringKZQ(s as string, encoding as UInt32)",
    "StringFromOSTypeKZQ(value as integer) as string",
    "OSTypeFromStringKZQ(str as string) as integer",
    "StringToMemoryBlockKZQ(s as string) as memoryblock",
    "MemoryBlockToStringKZQ(s as memoryblock) as string",
    "MemoryBlockToStringWithLengthKZQ(s as memoryblock,len as integer) as string",
    "CloneStringKZQ(s as string) as string",
    "CloneMemoryBlockKZQ(s as memoryblock) as memoryblock",
    "CloneMemoryBlockWithLengthKZQ(s as memoryblock,len as integer) as memoryblock",
    "ReturnErrPtrKZQ as Integer",
    "ReturnOutPtrKZQ as Integer",
    "ReturnInPtrKZQ as Integer",
    "BitwiseXORStringBytesKZQ(s as string, v as integer) as string",
    "SleepKZQ(time as double)",
    "DelayKZQ(time as double)",
    "DelayKZQ(time as double, mode as integer)",
    "ShowCursorKZQ",
    "HideCursorKZQ",
    "ObscureCursorKZQ",
    "GetDoubleClickIntervalKZQ as integer",
    "NewFolderItemFSSpecKZQ(fsspec as memoryblock) as FolderItem",
    "NewFolderItemFSRefKZQ(fsref as memoryblock) as FolderItem",
    "NewFolderItemFSRefNameKZQ(fsref as memoryblock,name as string) as FolderItem",
    "BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()",
    "MillisecondsKZQ as double",
};

// getline drops the line ends and yields no extra element for a final newline, while blank lines
// in between are kept as empty strings. Empty output gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the host program as a separate process, so each call loads the plug-in afresh under the
// version given. LoadMainPlugin in this process could do that once.
ProcessResult Host(const std::string& version, const std::string& command) {
  return kzq::test::Run({KZQ_HOST_BINARY, "--host-version", version, command, kMainPlugin}, BuildRunner());
}

// Compares whole lines, so a member listed with other flags or a longer declaration counts as
// missing.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(MainRegistration, ModulesFromHost2013UpTo3000) {
  // Built in the order of the listing: class members, the TextEncoding module, the folderitem
  // module, the globals. The comparison is exact, so a missing, additional or moved member fails
  // the test.
  std::vector<std::string> expected = kClassKeys;
  expected.push_back("TextEncodingMainExtensionKZQ." + kTextEncodingMethod.rewritten);
  for (const ExtensionMethod& m : kFolderItemMethods) expected.push_back("folderitemMainExtensionKZQ." + m.rewritten);
  for (const std::string& g : kGlobals) expected.push_back("MainGlobalsKZQ." + g);
  // 2013 is the first version with modules and 2999.99 stands just below the excluded end at 3000.
  for (const char* version : {"2013", "2015.03", "2999.99"}) {
    ProcessResult r = Host(version, "list");
    // Stops before the output is compared, so that a host that failed to run shows its error text
    // instead of a long list difference.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), expected) << version;
  }
  const std::vector<std::string> d = Lines(Host("2015.03", "describe").out);
  // Guards the fixed indices below. Element 0 is the line for the library, so the modules begin at
  // 1.
  ASSERT_GE(d.size(), 4u);
  EXPECT_EQ(d[1], "module TextEncodingMainExtensionKZQ");
  EXPECT_EQ(d[2], "module folderitemMainExtensionKZQ");
  EXPECT_EQ(d[3], "module MainGlobalsKZQ");
  // Module members carry 0x10 on top of their flags: 4 for all but BacktraceKZQ.
  for (const std::string& g : kGlobals) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    // BacktraceKZQ has no flags of its own and shows 0x10; the others show 0x10 + 4 = 0x14.
    const std::string flags = g.rfind("BacktraceKZQ", 0) == 0 ? "0x10" : "0x14";
    EXPECT_TRUE(Has(d, "member MainGlobalsKZQ." + g + " flags " + flags)) << g;
  }
  for (const ExtensionMethod& m : kFolderItemMethods) {
    EXPECT_TRUE(Has(d, "member folderitemMainExtensionKZQ." + m.rewritten + " flags 0x14")) << m.rewritten;
  }
  // Members of classes do not get the 0x10 of module members, so their own flags appear unchanged.
  EXPECT_TRUE(Has(d, "member StyleDataListKZQ.Style(index as integer) as StyleDataKZQ flags 0x0"));
  EXPECT_TRUE(Has(d, "member StdinKZQ.ReadString(byref value as string) as integer flags 0x4"));
  EXPECT_TRUE(Has(d, "member StyleDataKZQ.Bold flags 0x6"));
}

TEST(MainRegistration, ClassExtensionsAndBareGlobalsOutsideTheModuleVersions) {
  std::vector<std::string> expected = kClassKeys;
  expected.push_back("TextEncoding." + kTextEncodingMethod.declaration);
  for (const ExtensionMethod& m : kFolderItemMethods) expected.push_back("folderitem." + m.declaration);
  for (const std::string& g : kGlobals) expected.push_back(g);
  // 2012.99 and 3000 are the nearest neighbours of the module range on either side. 2011 also uses
  // the older record version 9, and its keys must still be the same.
  for (const char* version : {"2012", "2012.99", "3000", "2011"}) {
    ProcessResult r = Host(version, "list");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), expected) << version;
  }
  const std::vector<std::string> d = Lines(Host("2012", "describe").out);
  // The extensions appear as records of their own here, with the class name and no generated
  // module.
  EXPECT_TRUE(Has(d, "extension TextEncoding words 29"));
  EXPECT_TRUE(Has(d, "extension folderitem words 29"));
  EXPECT_TRUE(Has(d, "member folderitem.VolumeUUIDKZQ as string flags 0x4"));
  // The same members that show 0x10 and 0x14 inside MainGlobalsKZQ show 0x0 and 0x4 when filed
  // bare.
  EXPECT_TRUE(Has(d, "member BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string() flags 0x0"));
  EXPECT_TRUE(Has(d, "member ObscureCursorKZQ flags 0x4"));
  // rfind returns 0 for a line that starts with "module " and npos for one that does not, so this
  // demands that no module is described at all.
  for (const std::string& line : d) EXPECT_NE(line.rfind("module ", 0), 0u) << line;
}

TEST(MainRegistration, ClassesAndTheirDataSizes) {
  struct Case {
    const char* version;
    int words;
  };
  // The host version changes the length of the class record, 29 words against 25, while the data
  // sizes expected below are the same for both. A field added to a class's instance data shows up
  // as a changed data-size.
  for (const Case& c : {Case{"2015.03", 29}, Case{"2011", 25}}) {
    const std::vector<std::string> d = Lines(Host(c.version, "describe").out);
    const std::string w = " words " + std::to_string(c.words);
    const std::vector<std::string> classes = {
        "class StdoutKZQ" + w + " data-size 0", "class StdinKZQ" + w + " data-size 0",
        "class StyleDataKZQ" + w + " data-size 96", "class StyleDataListKZQ" + w + " data-size 16",
        "class TimeZoneKZQ" + w + " data-size 48"};
    std::vector<std::string> found;
    for (const std::string& line : d) {
      // Cuts the line before its offset, which is therefore not checked. If " offset " is absent,
      // find gives npos and substr keeps the whole line.
      if (line.rfind("class ", 0) == 0) found.push_back(line.substr(0, line.find(" offset ")));
    }
    EXPECT_EQ(found, classes) << c.version;
  }
  EXPECT_EQ(Lines(Host("2011", "describe").out)[0], "library " + kMainPlugin + " record-version 9");
}

TEST(MainRegistration, TheConsoleKeysThatApplicationsBind) {
  // Written out again instead of taken from kGlobals, so changing that list together with the
  // plug-in still fails here. Applications bind by exact text, so even a changed default value or
  // blank would break them.
  for (const char* key : {"MainGlobalsKZQ.GetVariantArrayUboundKZQ(v as variant) as integer",
                          "MainGlobalsKZQ.GetVariantArrayValueKZQ(v as variant, index as integer) as variant",
                          "MainGlobalsKZQ.BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()"}) {
    EXPECT_TRUE(Has(Lines(Host("2019.03", "list").out), key)) << key;
  }
}

TEST(MainRegistration, StartedAsAProgramItPrintsItsBanner) {
  // The library file itself is executed, without kzqhost. The whole output is compared, including
  // the two blanks before the one-digit day and the final newline.
  ProcessResult r = kzq::test::Run({kMainPlugin}, BuildRunner());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "KZQ Plugin, version 16.0, built Jan  1 2016\n");
}

}  // namespace
