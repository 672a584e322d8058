#pragma once
// What a release's detached signature covers, and its check. The vendor signs, with
// Ed25519ph (RFC 8032; libsodium's crypto_sign_init/update/final_create), the bytes
//   "ZEV Radazivi" LF <the version offered, e.g. "8.66"> LF <the file's bytes>
// so a file signed for another version or another product never verifies.
#include <QByteArray>
#include <QString>

namespace zev {

// The product whose releases the key signs.
inline constexpr char kUpdateProduct[] = "ZEV Radazivi";

// A version as the server offers it and a release is signed for: digits in groups
// joined by single dots, nothing else, at most kMaxVersionLength characters.
inline constexpr int kMaxVersionLength = 32;
bool isVersionNumber(const QString& text);

// The bytes the signature covers before the file's own: the product and the version.
QByteArray signedHead(const QString& version);

// The public key written as 64 hex digits or its base64 form (44 characters), blanks
// around it ignored; empty when the text is anything else or not a usable key.
QByteArray decodePublicKey(const QByteArray& text);

// True when `signature` (64 bytes) is the vendor's over `version` and the file open as
// `fd` (read from its first byte, whatever its offset), made with `publicKey` (32 bytes).
// The check reads the very file the caller holds, not whatever a name leads to later.
bool signatureMatches(int fd, const QString& version, const QByteArray& signature,
                      const QByteArray& publicKey);

// The signature of `version` and the file at `path` with `secretKey` (64 bytes,
// libsodium's form); empty when the file cannot be read or the key is not one.
QByteArray signRelease(const QByteArray& path, const QString& version, const QByteArray& secretKey);

}  // namespace zev
