// Stands in for a downloaded program: started in its folder, it notes in "started"
// that it ran, whether the old program (process ZEV_PROBE_OLD_PID) had ended by then
// ("new") or not ("early"), and whether the old program's backup was still there. It
// fails to start when a file "fail" tells it to.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
bool running(const char* pid) {
  if (!pid) return false;
  FILE* s = std::fopen(("/proc/" + std::string(pid) + "/stat").c_str(), "r");
  if (!s) return false;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, s);
  std::fclose(s);
  buf[n] = '\0';
  return std::strstr(buf, ") Z ") == nullptr;  // a zombie has ended
}
}  // namespace

// The old program's backup, kept by the swap in the download's folder beside us.
bool backupThere(const char* self) {
  const char* slash = std::strrchr(self, '/');
  const std::string name = std::string(slash ? slash + 1 : self) + ".backup";
  DIR* d = ::opendir(".");
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, ".zev-update-", 12) == 0 &&
        ::access((std::string(e->d_name) + "/" + name).c_str(), F_OK) == 0)
      found = true;
  ::closedir(d);
  return found;
}

int main(int, char** argv) {
  if (FILE* f = std::fopen("started", "w")) {
    std::fprintf(f, "%s backup=%s\n", running(std::getenv("ZEV_PROBE_OLD_PID")) ? "early" : "new",
                 backupThere(argv[0]) ? "yes" : "no");
    std::fclose(f);
  }
  return ::access("fail", F_OK) == 0 ? 1 : 0;
}
