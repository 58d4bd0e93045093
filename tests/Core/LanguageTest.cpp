// velmo-test-labels: tsan
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <vector>
#include "VFile.h"
#include "VLanguage.h"
#include "VOsLayer.h"
#include "VThread.h"

using velmo::VString;
using velmo::VTranslationEntry;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

const char* g_locale = "en-US";
bool FakeLocale(char* buffer, int size) {
  snprintf(buffer, (size_t)size, "%s", g_locale);
  return true;
}

// The data folder points at a fresh temporary folder for each test.
class LanguageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t r = 0;
    ASSERT_TRUE(velmo::OsRandomFill(&r, 4));
    base_ = S(velmo::GetTempDir()) + "velmo-lang-" + std::to_string(r) + "/";
    ASSERT_TRUE(velmo::EnsureDirectory(VString(base_.c_str())));
    ASSERT_TRUE(velmo::SetDataDirOverride(base_.c_str()));
    dir_ = base_ + "App/";
  }
  void TearDown() override {
    // Not every test makes the file or the App folder.
    (void)velmo::DeleteFilePath(VString((dir_ + "lang.txt").c_str()));
    (void)velmo::DeleteFilePath(VString((dir_ + "lang.txt.tmp").c_str()));
    (void)velmo::RemoveDirectoryPath(VString(dir_.c_str()));
    EXPECT_TRUE(velmo::RemoveDirectoryPath(VString(base_.c_str()))) << base_;
    EXPECT_TRUE(velmo::SetDataDirOverride(nullptr));
  }
  void Put(const std::string& content) {
    ASSERT_TRUE(velmo::EnsureDirectory(VString(dir_.c_str())));
    VString p((dir_ + "lang.txt").c_str());
    ASSERT_TRUE(velmo::WriteFileAtomic(p, content.data(), (uint32_t)content.size(), 0));
  }
  std::string base_, dir_;
};

}  // namespace

TEST(LanguageCode, ParseAndName) {
  EXPECT_EQ(velmo::ParseLanguageCode("zh"), 1);
  EXPECT_EQ(velmo::ParseLanguageCode("en"), 2);
  for (const char* t : {"auto", "EN", "english", "zh ", "", "e"}) EXPECT_EQ(velmo::ParseLanguageCode(t), 0) << t;
  EXPECT_EQ(velmo::ParseLanguageCode(nullptr), 0);
  EXPECT_STREQ(velmo::LanguageCodeName(1), "zh");
  EXPECT_STREQ(velmo::LanguageCodeName(2), "en");
  EXPECT_STREQ(velmo::LanguageCodeName(0), "auto");
  EXPECT_STREQ(velmo::LanguageCodeName(7), "auto");
  EXPECT_STREQ(velmo::LanguageCodeName(-1), "auto");
}

TEST_F(LanguageFile, FileCases) {
  struct Case {
    std::string content;
    const char* want;
  } cases[] = {
      {"en\r\n", "en"},
      {"zh", "zh"},
      {"  \t\nauto\r\n", "auto"},
      {"\r\n en  ", "en"},
      {"EN", "auto"},
      {"english", "auto"},
      {"zhx", "auto"},
      {"en zh", "en"},
      {std::string("en\0zz", 5), "en"},
      {"   ", "auto"},
      {std::string(15, ' ') + "z", "auto"},
      {std::string(14, ' ') + "en", "en"},       // 16 bytes
      {std::string(15, ' ') + "en", "auto"},     // 17 bytes
  };
  for (auto& c : cases) {
    Put(c.content);
    EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), c.want) << c.content.size();
  }
}

TEST_F(LanguageFile, MissingAndBadFolder) {
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "auto");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("")), "auto");
  EXPECT_EQ(S(velmo::LoadLanguageSetting(nullptr)), "auto");
  Put("");  // an empty file is refused by WriteFileAtomic or read as auto
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "auto");
}

TEST_F(LanguageFile, SaveThenLoad) {
  velmo::SaveLanguageSetting("App", "en");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "en");
  velmo::SaveLanguageSetting("App", "zh");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "zh");
  velmo::SaveLanguageSetting("App", "auto");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "auto");
  EXPECT_FALSE(velmo::PathExists(VString((dir_ + "lang.txt.tmp").c_str())));
  // Nothing for a null text or folder.
  velmo::SaveLanguageSetting("App", nullptr);
  velmo::SaveLanguageSetting(nullptr, "en");
  velmo::SaveLanguageSetting("", "en");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "auto");
}

TEST_F(LanguageFile, StaleTemporaryIsReplaced) {
  velmo::SaveLanguageSetting("App", "zh");
  VString tmp((dir_ + "lang.txt.tmp").c_str());
  ASSERT_TRUE(velmo::WriteFileAtomic(tmp, "garbage-garbage", 15, 0));
  velmo::SaveLanguageSetting("App", "en");
  EXPECT_EQ(S(velmo::LoadLanguageSetting("App")), "en");
  EXPECT_FALSE(velmo::PathExists(tmp));
}

TEST_F(LanguageFile, FailedSaveKeepsOldAndLeavesNoTemporary) {
  // The target is a folder holding a file: the final move cannot replace it.
  VString target((dir_ + "lang.txt").c_str());
  ASSERT_TRUE(velmo::EnsureDirectory(VString(dir_.c_str())));
  ASSERT_TRUE(velmo::EnsureDirectory(target));
  VString inner((dir_ + "lang.txt/keep").c_str());
  ASSERT_TRUE(velmo::WriteFileAtomic(inner, "x", 1, 0));
  velmo::SaveLanguageSetting("App", "en");
  EXPECT_TRUE(velmo::IsDirectory(target));
  EXPECT_EQ(velmo::ReadFileAll(inner).Size(), 1u);
  EXPECT_FALSE(velmo::PathExists(VString((dir_ + "lang.txt.tmp").c_str())));
  EXPECT_TRUE(velmo::DeleteFilePath(inner));
  EXPECT_TRUE(velmo::RemoveDirectoryPath(target));
}

namespace {

// 185 synthetic pairs; every 10th has an empty translation, every 37th a
// null one.
struct Table {
  std::vector<std::string> src, dst;
  std::vector<VTranslationEntry> entries;
  Table() {
    for (int i = 0; i < 185; ++i) {
      src.push_back("\xe6\x96\x87\xe6\x9c\xac" + std::to_string(i));  // 文本<i>
      dst.push_back(i % 10 == 3 ? "" : "Text " + std::to_string(i));
    }
    for (int i = 0; i < 185; ++i)
      entries.push_back({src[i].c_str(), i % 37 == 5 ? nullptr : dst[i].c_str()});
  }
};

class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    g_locale = "en-US";
    velmo::LanguageTestSetLocaleSource(FakeLocale);
    velmo::LanguageTestReset();
  }
  void TearDown() override {
    velmo::SetTranslationTable(nullptr, 0);
    velmo::LanguageTestSetLocaleSource(nullptr);
    velmo::LanguageTestReset();
  }
};

}  // namespace

TEST_F(Translation, TableLookups) {
  Table t;
  velmo::SetTranslationTable(t.entries.data(), 185);
  EXPECT_EQ(velmo::TranslationSlotCount(), 512);
  velmo::SetLanguage(2);
  EXPECT_EQ(velmo::GetEffectiveLanguage(), 2);
  for (int i = 0; i < 185; ++i) {
    std::string copy = t.src[i];  // a different pointer with the same text
    const char* r = velmo::Tr(copy.c_str());
    if (i % 37 == 5 || i % 10 == 3)
      EXPECT_EQ(r, copy.c_str()) << i;
    else
      EXPECT_EQ(r, t.entries[i].translation) << i;
  }
  const char* missing = "\xe6\x9c\xaa\xe7\x9f\xa5";
  EXPECT_EQ(velmo::Tr(missing), missing);
  const char* empty = "";
  EXPECT_EQ(velmo::Tr(empty), empty);
  EXPECT_EQ(velmo::Tr(nullptr), nullptr);
  velmo::SetLanguage(1);
  EXPECT_EQ(velmo::Tr(t.src[0].c_str()), t.src[0].c_str());
  velmo::SetTranslationTable(nullptr, 0);
  velmo::SetLanguage(2);
  EXPECT_EQ(velmo::Tr(t.src[0].c_str()), t.src[0].c_str());
}

TEST_F(Translation, SlotCounts) {
  Table t;
  struct Case {
    int n, slots;
  } cases[] = {{1, 4}, {2, 4}, {3, 8}, {4, 8}, {5, 16}, {64, 128}, {65, 256}, {185, 512}};
  for (auto& c : cases) {
    velmo::SetTranslationTable(t.entries.data(), c.n);
    EXPECT_EQ(velmo::TranslationSlotCount(), c.slots) << c.n;
  }
  std::vector<VTranslationEntry> big(5000, VTranslationEntry{"x", "y"});
  velmo::SetTranslationTable(big.data(), 5000);
  EXPECT_EQ(velmo::TranslationSlotCount(), 4096);
  velmo::SetLanguage(2);
  EXPECT_STREQ(velmo::Tr("x"), "y");
}

TEST_F(Translation, DuplicatesFirstWins) {
  VTranslationEntry e[] = {{"a", "first"}, {nullptr, "none"}, {"a", "second"}, {"b", "bee"}};
  velmo::SetTranslationTable(e, 4);
  velmo::SetLanguage(2);
  EXPECT_EQ(velmo::Tr("a"), e[0].translation);
  EXPECT_EQ(velmo::Tr("b"), e[3].translation);
}

TEST_F(Translation, AutomaticFollowsLocale) {
  Table t;
  velmo::SetTranslationTable(t.entries.data(), 185);
  struct Case {
    const char* locale;
    int lang;
  } cases[] = {{"zh-TW", 1}, {"zh-CN", 1}, {"zh-HK", 1}, {"en-US", 2}, {"de-DE", 2}, {"", 2}};
  for (auto& c : cases) {
    g_locale = c.locale;
    velmo::LanguageTestReset();
    velmo::SetLanguage(0);
    EXPECT_EQ(velmo::GetEffectiveLanguage(), c.lang) << c.locale;
    const char* r = velmo::Tr(t.src[0].c_str());
    if (c.lang == 1)
      EXPECT_EQ(r, t.src[0].c_str());
    else
      EXPECT_STREQ(r, "Text 0");
  }
  // Found once: a later locale change is not seen.
  g_locale = "zh-CN";
  velmo::LanguageTestReset();
  EXPECT_EQ(velmo::GetEffectiveLanguage(), 1);
  g_locale = "en-US";
  velmo::SetLanguage(0);
  EXPECT_EQ(velmo::GetEffectiveLanguage(), 1);
  velmo::SetLanguage(2);
  EXPECT_EQ(velmo::GetEffectiveLanguage(), 2);
}

namespace {

struct ReaderArgs {
  Table* t;
  std::atomic<bool>* stop;
  std::atomic<int>* bad;
  int first;
};

int64_t ReaderMain(void* p) {
  ReaderArgs* a = static_cast<ReaderArgs*>(p);
  int i = a->first;
  while (!a->stop->load()) {
    i = (i + 7) % 185;
    const char* r = velmo::Tr(a->t->src[i].c_str());
    if (r != a->t->src[i].c_str() && r != a->t->entries[i].translation) (*a->bad)++;
  }
  return 0;
}

}  // namespace

TEST_F(Translation, ConcurrentTrDuringChanges) {
  Table t;
  velmo::SetTranslationTable(t.entries.data(), 185);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  ReaderArgs args[4];
  uint32_t ids[4];
  for (int k = 0; k < 4; ++k) {
    args[k] = {&t, &stop, &bad, k};
    ASSERT_TRUE(velmo::VThread::Start(ReaderMain, &args[k], &ids[k]));
  }
  for (int round = 0; round < 2000; ++round) {
    velmo::SetLanguage(round % 3);
    velmo::SetTranslationTable(t.entries.data(), round % 2 ? 185 : 100);
    (void)velmo::GetEffectiveLanguage();
  }
  stop = true;
  for (uint32_t id : ids) EXPECT_TRUE(velmo::VThread::Join(id, 120000));
  EXPECT_EQ(bad.load(), 0);
}
