// UI language choice and the translation of Chinese source texts.
//
// Language codes: 0 automatic (from the user's locale), 1 Chinese, 2 English.
// The choice is kept in "lang.txt" inside a folder of the roaming
// application-data folder. All state is process-wide and guarded by one spin
// lock, so Tr may be called from any thread while another changes the
// language or the table.
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

enum LanguageCode : int32_t {
  Language_Auto = 0,
  Language_Chinese = 1,
  Language_English = 2,
};

// One pair of the application's table; either text may be null.
struct VTranslationEntry {
  const char* source;
  const char* translation;
};

// 1 for exactly "zh", 2 for exactly "en", 0 for anything else and for null.
[[nodiscard]] int32_t ParseLanguageCode(const char* text);
// "zh" for 1, "en" for 2, "auto" otherwise.
const char* LanguageCodeName(int32_t code);

// "zh", "en" or "auto" from <app data>/<folder>/lang.txt; "auto" for a null or
// empty folder and for a missing, unreadable, empty, over-long (more than 16
// bytes) or unrecognised file. Surrounding white space is accepted.
VString LoadLanguageSetting(const char* folder);
// Writes code to the language file through "lang.txt.tmp" moved into place,
// making every missing folder above it; false on any failure, which leaves
// the previous file untouched, no temporary behind and the system error as
// the thread's last error (OsLastError; 0 when there was none).
bool SaveLanguageSetting(const char* folder, const char* code);
// The language file's path: <app data>/<folder>/lang.txt; empty for a null
// or empty folder or an unknown application-data folder.
VString LanguageSettingPath(const char* folder);

// Records the choice (0, 1 or 2) and recomputes the effective language.
void SetLanguage(int32_t code);
// 1 or 2.
int32_t GetEffectiveLanguage();

// Installs the table (which must outlive its use) and rebuilds the index; a
// null table or count <= 0 installs an empty table.
void SetTranslationTable(const VTranslationEntry* table, int32_t count);
// The translation of text in the effective language, pointing into the
// installed table, or text itself (never a copy).
const char* Tr(const char* text);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the number of index slots in use (0 without a table).
int32_t TranslationSlotCount();
// Test builds only: forgets the system language so that the next lookup
// reads the locale again, and puts the choice back to automatic.
void LanguageTestReset();
// Test builds only: replaces the locale name source (null restores it).
typedef bool (*VLocaleNameFn)(char* buffer, int size);
void LanguageTestSetLocaleSource(VLocaleNameFn fn);
#endif

}  // namespace velmo
