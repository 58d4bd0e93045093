// The toolchain's start-up code calls wmain; the runtime takes over from here.
namespace velmo { [[noreturn]] void ProgramEntry(int argc, char** argv); }
int wmain(int, wchar_t**) { velmo::ProgramEntry(0, nullptr); }
