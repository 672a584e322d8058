#include "update/update_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>

#include "platform/posix_io.h"

namespace zev {

namespace {

const unsigned char* bytes(const QByteArray& b) {
  return reinterpret_cast<const unsigned char*>(b.constData());
}

// Feeds the signed head and then the file from its first byte, read in pieces so that no
// size of file fills the memory. False when the file cannot be read to its end.
bool hashRelease(crypto_sign_state& state, int fd, const QString& version) {
  if (sodium_init() < 0 || fd < 0) return false;
  crypto_sign_init(&state);
  const QByteArray head = signedHead(version);
  crypto_sign_update(&state, bytes(head), size_t(head.size()));
  QByteArray buf(64 * 1024, '\0');
  for (off_t at = 0;;) {
    const ssize_t r = ::pread(fd, buf.data(), size_t(buf.size()), at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    crypto_sign_update(&state, bytes(buf), size_t(r));
    at += r;
  }
}

}  // namespace

bool isVersionNumber(const QString& text) {
  static const QRegularExpression re(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
  // A version is short: a page of digits in its place would push the offer off the screen.
  return text.size() <= kMaxVersionLength && re.match(text).hasMatch();
}

QByteArray signedHead(const QString& version) {
  return QByteArray(kUpdateProduct) + '\n' + version.toUtf8() + '\n';
}

QByteArray decodePublicKey(const QByteArray& text) {
  const QByteArray t = text.trimmed();
  QByteArray key;
  if (t.size() == 2 * crypto_sign_PUBLICKEYBYTES) {
    key = QByteArray::fromHex(t);
    if (key.toHex() != t.toLower()) key.clear();  // fromHex skips what is not a digit
  } else if (const auto b64 = QByteArray::fromBase64Encoding(t, QByteArray::AbortOnBase64DecodingErrors)) {
    // Only the one canonical text of 32 bytes: the same bytes written back.
    if (b64.decoded.toBase64() == t) key = b64.decoded;
  }
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return {};
  // A point off the curve or of small order verifies nothing (or anything).
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(bytes(key)) != 1) return {};
  return key;
}

bool signatureMatches(int fd, const QString& version, const QByteArray& signature,
                      const QByteArray& publicKey) {
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  crypto_sign_state state;
  if (!hashRelease(state, fd, version)) return false;
  QByteArray sig = signature;
  return crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(sig.data()), bytes(publicKey)) ==
         0;
}

QByteArray signRelease(const QByteArray& path, const QString& version, const QByteArray& secretKey) {
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return {};
  const posix::Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  crypto_sign_state state;
  if (!fd || !hashRelease(state, fd.get(), version)) return {};
  QByteArray sig(crypto_sign_BYTES, '\0');
  if (crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                               bytes(secretKey)) != 0)
    return {};
  return sig;
}

}  // namespace zev
