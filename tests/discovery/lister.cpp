// A stand-in for a test program, for checking discovery itself. Its
// behaviour comes from files in the working directory, named after
// FILE_PREFIX: the listing prints <prefix>listing.txt (<prefix>ignored.txt
// with --ignored) and exits with the number in <prefix>status.txt; a run of
// `--exact ... -- NAME` prints NAME.out and exits with the number in
// NAME.status.
#include <cstdio>
#include <cstring>
#include <string>

#ifndef FILE_PREFIX
#define FILE_PREFIX ""
#endif

namespace {

void print_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    std::fwrite(buffer, 1, count, stdout);
  }
  std::fclose(file);
}

int read_status(const std::string& path) {
  int status = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(file, "%d", &status) != 1) status = 0;
    std::fclose(file);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = FILE_PREFIX;
  bool ignored = false;
  bool exact = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      if (!exact || i + 2 != argc) return 2;  // one name after "--", as discovery passes it
      const std::string name = argv[i + 1];
      print_file(name + ".out");
      return read_status(name + ".status");
    }
    if (std::strcmp(argv[i], "--exact") == 0) exact = true;
    if (std::strcmp(argv[i], "--ignored") == 0) ignored = true;
  }
  print_file(prefix + (ignored ? "ignored.txt" : "listing.txt"));
  return read_status(prefix + "status.txt");
}
