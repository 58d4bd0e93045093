// Shell services shared by both builds: the dialog filter list and the
// in-process clipboard copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VShellServices.h"

using namespace velmo;

namespace {

// The filter list as strings, one per NUL-terminated part, up to the empty
// part that closes it.
std::vector<std::u16string> Parts(const VWChar* units, int count) {
  std::vector<std::u16string> out;
  int i = 0;
  while (i < count && units[i]) {
    std::u16string part;
    while (i < count && units[i]) part.push_back(char16_t(units[i++]));
    out.push_back(part);
    ++i;
  }
  return out;
}

}  // namespace

TEST(ShellServices, DialogFilterUnitsTable) {
  struct Case {
    std::string filter;
    std::vector<std::u16string> parts;
    int used;  // units including the closing NUL
  };
  const std::string longName(600, 'n');
  const std::string name300(300, 'a');
  const std::string pat300 = "*." + std::string(298, 'b');
  const Case cases[] = {
      {"", {u"All Files", u"*.*"}, 15},
      {std::string("Images\0*.png;*.jpg", 18), {u"Images", u"*.png;*.jpg"}, 20},
      {std::string("Images\0*.png\0", 13), {u"Images", u"*.png"}, 14},
      {std::string("Text\0*.txt\0All\0*.*", 18), {u"Text", u"*.txt", u"All", u"*.*"}, 20},
      // UTF-8 names become UTF-16, a character outside the BMP two units.
      {std::string("Bilder \xC3\xA4 \xF0\x9F\x98\x80\0*.png", 20), {u"Bilder \u00e4 \U0001F600", u"*.png"}, 19},
      // A part that does not fit ends the list; the lone name before it goes too.
      {longName + std::string("\0*.x", 4), {}, 1},
      {std::string("A\0*.a\0", 6) + name300 + std::string("\0", 1) + pat300, {u"A", u"*.a"}, 7},
      // A name without its pattern is left out.
      {std::string("Only a name"), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.substr(0, 40));
    VWChar buf[kDialogFilterUnits];
    for (VWChar& u : buf) u = VWChar(0x4141);
    int used = BuildDialogFilterUnits(VString(c.filter.data(), int(c.filter.size())), buf, kDialogFilterUnits);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(Parts(buf, kDialogFilterUnits), c.parts);
    // Everything after the list is zero, and the last two units always are.
    for (int i = used - 1; i < kDialogFilterUnits; ++i) ASSERT_EQ(buf[i], 0) << i;
  }
}

TEST(ShellServices, DialogFilterFillsToTheLimit) {
  // Parts of 100 units: 5 fit below 512 - 2 (505 units), the sixth does not.
  std::string filter;
  for (int i = 0; i < 8; ++i) {
    if (i) filter.push_back('\0');
    filter += std::string(99, char('a' + i));
  }
  VWChar buf[kDialogFilterUnits];
  int used = BuildDialogFilterUnits(VString(filter.data(), int(filter.size())), buf, kDialogFilterUnits);
  // Five parts fit, but the fifth is a name without its pattern.
  EXPECT_EQ(used, 401);
  EXPECT_EQ(Parts(buf, kDialogFilterUnits).size(), 4u);
  EXPECT_EQ(BuildDialogFilterUnits(VString("x"), nullptr, 512), 0);
  EXPECT_EQ(BuildDialogFilterUnits(VString("x"), buf, 7), 0);
}

TEST(ShellServices, InProcessCopyIsPrivate) {
  VString text("first \xE2\x82\xAC");
  ClipboardSetInProcessCopy(text);
  text.Append(" changed");
  EXPECT_STREQ(ClipboardInProcessCopy().Data(), "first \xE2\x82\xAC");
  VString a = ClipboardInProcessCopy();
  ClipboardSetInProcessCopy(VString("second"));
  EXPECT_STREQ(a.Data(), "first \xE2\x82\xAC");  // a reference outlives the replacement
  EXPECT_STREQ(ClipboardInProcessCopy().Data(), "second");
  ClipboardSetInProcessCopy(VString());
  EXPECT_TRUE(ClipboardInProcessCopy().IsEmpty());
}

TEST(ShellServices, ScaleEntryPointsAgree) {
  float s = OsScreenScale();
  EXPECT_GT(s, 0.0f);
  EXPECT_EQ(GetScreenScale(), s);
}
