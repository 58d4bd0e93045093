// The toolchain's start-up code calls main; the runtime takes over from here.
namespace velmo { [[noreturn]] void ProgramEntry(int argc, char** argv); }
int main(int argc, char** argv) { velmo::ProgramEntry(argc, argv); }
