// Stands in for a downloaded program: started in its folder, it notes in "started"
// that it ran and whether the old program's backup was still there, and fails to start
// when a file "fail" tells it to.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int, char** argv) {
  const std::string backup = std::string(argv[0]) + ".backup";
  if (FILE* f = std::fopen("started", "w")) {
    std::fprintf(f, "new backup=%s\n", ::access(backup.c_str(), F_OK) == 0 ? "yes" : "no");
    std::fclose(f);
  }
  return ::access("fail", F_OK) == 0 ? 1 : 0;
}
