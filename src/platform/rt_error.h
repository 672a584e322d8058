#pragma once
// Runtime errors: a number, a description and a source, raised by platform
// operations and dispatched on by the routines' handlers.
#include <QString>
#include <exception>

namespace zev {

namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int SubscriptOutOfRange = 9;
constexpr int TypeMismatch = 13;
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int FileAlreadyOpen = 55;
constexpr int DeviceIo = 57;
constexpr int FileExists = 58;
constexpr int DiskFull = 61;
constexpr int TooManyFiles = 67;
constexpr int DeviceUnavailable = 68;
constexpr int PermissionDenied = 70;
constexpr int DiskNotReady = 71;
constexpr int RenameAcrossDisks = 74;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int ObjectUnloaded = 364;
constexpr int InvalidPropertyValue = 380;
constexpr int GridSubscript = 381;
constexpr int CantCreateObject = 429;
constexpr int FormatMismatch = 461;
// The disk-full code of the file-system object, in its 32-bit signed form.
constexpr int DiskFullHResult = static_cast<int>(0x80070070u);
}  // namespace err

// The standard description of a runtime error number.
QString errorDescription(int number);

class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, QString source, QString description = {});
  int number() const { return number_; }
  const QString& description() const { return description_; }
  const QString& source() const { return source_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  int number_;
  QString description_;
  QString source_;
  QByteArray what_;
};

// The one errno -> error number table.
int errorNumberForErrno(int e);
// Raises the runtime error for errno e (from a failed system call in `source`).
[[noreturn]] void raiseErrno(int e, const QString& source);
[[noreturn]] void raiseError(int number, const QString& source);

// Runs one step of a routine whose handler skips the given error number and goes on
// with the next step (for example 380, a progress bar refusing a value).
template <typename F>
void skipError(int number, F&& step) {
  try {
    step();
  } catch (const RuntimeError& e) {
    if (e.number() != number) throw;
  }
}

// The generic three-line message text: number, CR LF, description, CR LF, source.
QString threeLineMessage(const RuntimeError& e);

}  // namespace zev
