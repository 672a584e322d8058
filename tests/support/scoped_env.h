/*
 * Each set or unset records the variable's earlier state before changing it, and the destructor
 * puts the recorded states back; the object must therefore outlive every change made through it.
 */
#pragma once
// Sets environment variables for one test and puts the old values back afterwards.
#include <QByteArray>
#include <vector>

namespace zev::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest record first, so a name changed twice ends at its state before the first change: set
    // A to 1, then to 2, and A's original value is restored last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->wasSet)
        qputenv(it->name.constData(), it->value);
      else
        qunsetenv(it->name.constData());
    }
  }
  void set(const char* name, const QByteArray& value) {
    remember(name);
    qputenv(name, value);
  }
  void unset(const char* name) {
    remember(name);
    qunsetenv(name);
  }

 private:
  struct Saved {
    QByteArray name;
    bool wasSet;
    QByteArray value;
  };
  void remember(const char* name) {
    saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
  }
  std::vector<Saved> saved_;
};

}  // namespace zev::test
