// The Windows executable is a GUI-subsystem program (no console window when
// started from the desktop), exports exactly _errno, __doserrno and strtod and
// imports only system DLLs. Inspects the Windows build beside this one when it
// has been built (build/win64/tavrix.exe).
#include <gtest/gtest.h>
#include <stdio.h>
#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "TestPaths.h"
#include "ShellCapture.h"

namespace {

}  // namespace

TEST(Exports, WindowsExecutableExportsExactlyThreeNames) {
  std::string exe = std::string(VELMO_BINARY_DIR) + "/../win64/tavrix.exe";
  if (FILE* f = fopen(exe.c_str(), "rb")) fclose(f);
  else GTEST_SKIP() << "no Windows build at " << exe;
  std::string dump = testsupport::ShellCapture("x86_64-w64-mingw32-objdump -p '" + exe + "' 2>/dev/null");
  if (dump.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-objdump not available";

  // objdump -p: "Subsystem\t\t00000002\t(Windows GUI)".
  size_t subsystem = dump.find("\nSubsystem");
  ASSERT_NE(subsystem, std::string::npos) << "no Subsystem line";
  const std::string subsystemLine = dump.substr(subsystem + 1, dump.find('\n', subsystem + 1) - subsystem - 1);
  EXPECT_NE(subsystemLine.find("(Windows GUI)"), std::string::npos) << subsystemLine;

  std::set<std::string> exports;
  size_t table = dump.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos) << "no export table";
  size_t at = dump.find('\n', table) + 1;
  while (at < dump.size()) {
    size_t eol = dump.find('\n', at);
    std::string line = dump.substr(at, eol - at);
    at = eol == std::string::npos ? dump.size() : eol + 1;
    size_t close = line.find(']');
    if (line.find('[') == std::string::npos || close == std::string::npos) break;
    exports.insert(line.substr(close + 2));
  }
  EXPECT_EQ(exports, (std::set<std::string>{"__doserrno", "_errno", "strtod"}));

  // Imports: only libraries of the system.
  const std::set<std::string> allowed = {
      "kernel32.dll", "msvcrt.dll",  "user32.dll",   "gdi32.dll",    "ws2_32.dll",  "iphlpapi.dll",
      "bcrypt.dll",   "crypt32.dll", "ole32.dll",    "shell32.dll",  "comdlg32.dll", "imm32.dll",
      "oleacc.dll",   "opengl32.dll", "ntdll.dll",   "advapi32.dll", "dwmapi.dll",  "shcore.dll"};
  size_t pos = 0;
  int imports = 0;
  while ((pos = dump.find("DLL Name: ", pos)) != std::string::npos) {
    pos += 10;
    std::string name = dump.substr(pos, dump.find('\n', pos) - pos);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_TRUE(allowed.count(name)) << "imports " << name;
    imports++;
  }
  EXPECT_GE(imports, 1);
}
