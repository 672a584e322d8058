/*
 * Turns error numbers into their standard descriptions and errno values into error numbers, and
 * packs both into RuntimeError. raiseErrno runs an errno through errorNumberForErrno and throws;
 * the constructor fills an empty description from errorDescription, and threeLineMessage lays a
 * caught error out as text.
 */
#include "platform/rt_error.h"

#include <cerrno>

namespace zev {

QString errorDescription(int number) {
  switch (number) {
    case err::InvalidCall:
      return QStringLiteral("Invalid procedure call or argument");
    case err::Overflow:
      return QStringLiteral("Overflow");
    case err::SubscriptOutOfRange:
      return QStringLiteral("Subscript out of range");
    case err::TypeMismatch:
      return QStringLiteral("Type mismatch");
    case err::BadFileName:
      return QStringLiteral("Bad file name or number");
    case err::FileNotFound:
      return QStringLiteral("File not found");
    case err::FileAlreadyOpen:
      return QStringLiteral("File already open");
    case err::DeviceIo:
      return QStringLiteral("Device I/O error");
    case err::FileExists:
      return QStringLiteral("File already exists");
    case err::DiskFull:
      return QStringLiteral("Disk full");
    case err::TooManyFiles:
      return QStringLiteral("Too many files");
    case err::DeviceUnavailable:
      return QStringLiteral("Device unavailable");
    case err::PermissionDenied:
      return QStringLiteral("Permission denied");
    case err::DiskNotReady:
      return QStringLiteral("Disk not ready");
    case err::RenameAcrossDisks:
      return QStringLiteral("Can't rename with different drive");
    case err::PathFileAccess:
      return QStringLiteral("Path/File access error");
    case err::PathNotFound:
      return QStringLiteral("Path not found");
    case err::ObjectUnloaded:
      return QStringLiteral("Object was unloaded");
    case err::InvalidPropertyValue:
      return QStringLiteral("Invalid property value");
    // 381 shares the text of 9.
    case err::GridSubscript:
      return QStringLiteral("Subscript out of range");
    case err::CantCreateObject:
      return QStringLiteral("ActiveX component can't create object");
    case err::FormatMismatch:
      return QStringLiteral("Specified format doesn't match format of data");
    // Compared as the negative int of its 32-bit form, so only that exact value matches.
    case err::DiskFullHResult:
      return QStringLiteral("There is not enough space on the disk.");
    // Any number not listed gets the generic text, for example 1000.
    default:
      return QStringLiteral("Application-defined or object-defined error");
  }
}

// description_ is declared before what_, so what_ is built from the final description:
// RuntimeError(53, src) gives what() "53: File not found".
RuntimeError::RuntimeError(int number, QString source, QString description)
    : number_(number),
      description_(description.isEmpty() ? errorDescription(number) : std::move(description)),
      source_(std::move(source)),
      what_((QString::number(number_) + QLatin1String(": ") + description_).toUtf8()) {}

int errorNumberForErrno(int e) {
  switch (e) {
    case ENOENT:
      return err::FileNotFound;
    case ENOTDIR:
      return err::PathNotFound;
    case EEXIST:
      return err::FileExists;
    // A full disk and an exhausted quota both show as 61, Disk full.
    case ENOSPC:
    case EDQUOT:
      return err::DiskFull;
    // Refusals and wrong object kinds all map to 75, Path/File access error.
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case ENOTEMPTY:
    case EISDIR:
    case ELOOP:
    case ESTALE:
    case ETXTBSY:
      return err::PathFileAccess;
    case EBADF:
    case ENAMETOOLONG:
      return err::BadFileName;
    case EMFILE:
    case ENFILE:
      return err::TooManyFiles;
    case ENXIO:
    case ENODEV:
      return err::DeviceUnavailable;
    case EXDEV:
      return err::RenameAcrossDisks;
    case EINVAL:
      return err::InvalidCall;
    // EIO and every errno not listed become 57, Device I/O error.
    case EIO:
    default:
      return err::DeviceIo;
  }
}

void raiseErrno(int e, const QString& source) {
  // No description is passed, so errorDescription supplies the text of the mapped number.
  throw RuntimeError(errorNumberForErrno(e), source);
}

void raiseError(int number, const QString& source) {
  throw RuntimeError(number, source);
}

// For error 53 from ShellMenu: "53", CR LF, "File not found", CR LF, "ShellMenu".
QString threeLineMessage(const RuntimeError& e) {
  return QString::number(e.number()) + QLatin1String("\r\n") + e.description() + QLatin1String("\r\n") +
         e.source();
}

}  // namespace zev
