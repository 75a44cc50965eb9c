// A stand-in for a new release in the updater's tests: a real executable for this machine whose
// answer to --version the tests write into a copy of it, in the marked block below. "hang"
// there makes it never answer, "fail" makes it exit 1. Started any other way, it records its
// arguments in the file beside it named as it is plus ".started".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Read through a volatile pointer, so that the compiler keeps the block as it stands in the file.
extern const char kAnswer[64];
const char kAnswer[64] = "@@tessork-stand-in@@Tessork 0.3.0";

int main(int argc, char** argv) {
  const char* volatile block = kAnswer;
  const std::string answer(block + std::strlen("@@tessork-stand-in@@"));
  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (answer == "hang")
      while (true) pause();
    if (answer == "fail") return 1;
    std::printf("%s\n", answer.c_str());
    return 0;
  }
  std::string line = "started";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  std::ofstream(std::filesystem::read_symlink("/proc/self/exe").string() + ".started")
      << line << "\n";
  return 0;
}
