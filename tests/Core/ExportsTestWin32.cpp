// The executable's exports, looked up by name at run time, from a probe
// linked for the GUI subsystem as the viewer is.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include "TestPaths.h"
#include "TestProcess.h"

TEST(ExportsWin32, GetProcAddressFindsOurFunctions) {
  auto r = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_exports_checkWin32", {});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.out.substr(0, r.out.find("export")), "strtod 1\n_errno 1\n__doserrno 1\nsame word 1\nparses 1\n");
  std::set<std::string> exports, imports;
  std::istringstream lines(r.out);
  std::string kind, name;
  unsigned subsystem = 0;
  while (lines >> kind) {
    if (kind == "subsystem") {
      lines >> subsystem;
    } else if (kind == "export" || kind == "import") {
      lines >> name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      (kind == "export" ? exports : imports).insert(name);
    } else {
      std::getline(lines, name);
    }
  }
  EXPECT_EQ(subsystem, unsigned(IMAGE_SUBSYSTEM_WINDOWS_GUI)) << "linked as the viewer is";
  EXPECT_EQ(exports, (std::set<std::string>{"__doserrno", "_errno", "strtod"}));
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "ws2_32.dll",
                                        "iphlpapi.dll", "bcrypt.dll", "crypt32.dll", "ole32.dll", "shell32.dll",
                                        "comdlg32.dll", "imm32.dll", "oleacc.dll", "opengl32.dll", "ntdll.dll",
                                        "advapi32.dll"};
  EXPECT_FALSE(imports.empty());
  for (const std::string& dll : imports) EXPECT_TRUE(system.count(dll)) << "imports " << dll;
}
