// zev-sign-update: the vendor's side of a verified update (not installed with the program).
//   zev-sign-update new-key SECRET_FILE        makes a key pair: the secret half goes into
//                                              SECRET_FILE (new, 64 bytes, mode 0600), the
//                                              public half is printed as 64 hex digits for
//                                              the build setting ZEV_UPDATE_PUBLIC_KEY
//   zev-sign-update public-key SECRET_FILE     prints the public half again
//   zev-sign-update sign SECRET_FILE VERSION FILE
//                                              writes FILE.sig: the signature of the product,
//                                              VERSION and FILE (see update/update_signature.h)
// Exit status 0 on success, 1 on a failure, 2 on a wrong call.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix_io.h"
#include "update/update_signature.h"

namespace {

int fail(const char* what, const char* path, int e = 0) {
  std::fprintf(stderr, "zev-sign-update: %s%s%s%s%s\n", what, path ? ": " : "", path ? path : "",
               e ? ": " : "", e ? std::strerror(e) : "");
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: zev-sign-update new-key SECRET_FILE\n"
               "       zev-sign-update public-key SECRET_FILE\n"
               "       zev-sign-update sign SECRET_FILE VERSION FILE\n");
  return 2;
}

// Writes `data` to a file that must not exist yet (never through a link).
int writeNew(const char* path, const QByteArray& data, mode_t mode) {
  zev::posix::Fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail("cannot create", path, errno);
  if (const int e = zev::posix::writeAll(fd.get(), data.constData(), size_t(data.size())))
    return fail("cannot write", path, e);
  if (::fsync(fd.get()) != 0) return fail("cannot write", path, errno);
  if (const int e = fd.close()) return fail("cannot write", path, e);
  return 0;
}

bool readSecret(const char* path, QByteArray& sk) {
  zev::posix::Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail("cannot read", path, errno), false;
  sk = QByteArray(crypto_sign_SECRETKEYBYTES + 1, '\0');
  sk.truncate(int(zev::posix::readFull(fd.get(), sk.data(), size_t(sk.size()))));
  if (sk.size() != crypto_sign_SECRETKEYBYTES) return fail("not a secret key file (64 bytes)", path), false;
  return true;
}

void printPublic(const QByteArray& sk) {
  // libsodium's secret key is the seed followed by the public key.
  std::printf("%s\n", sk.right(crypto_sign_PUBLICKEYBYTES).toHex().constData());
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium cannot start", nullptr);
  const QByteArray cmd = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (cmd == "new-key" && argc == 3) {
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                        reinterpret_cast<unsigned char*>(sk.data()));
    if (const int rc = writeNew(argv[2], sk, 0600)) return rc;
    printPublic(sk);
    return 0;
  }
  if (cmd == "public-key" && argc == 3) {
    QByteArray sk;
    if (!readSecret(argv[2], sk)) return 1;
    printPublic(sk);
    return 0;
  }
  if (cmd == "sign" && argc == 5) {
    const QString version = QString::fromUtf8(argv[3]);
    if (!zev::isVersionNumber(version)) return fail("not a version number (digits joined by dots)", argv[3]);
    QByteArray sk;
    if (!readSecret(argv[2], sk)) return 1;
    const QByteArray sig = zev::signRelease(argv[4], version, sk);
    sodium_memzero(sk.data(), size_t(sk.size()));
    if (sig.isEmpty()) return fail("cannot read", argv[4]);
    const QByteArray out = QByteArray(argv[4]) + ".sig";
    ::unlink(out.constData());  // a signature of an earlier build of the file is replaced
    return writeNew(out.constData(), sig, 0644);
  }
  return usage();
}
