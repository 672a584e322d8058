#pragma once
// The vendor's side of a verified update, for tests: a key pair of its own and the
// detached signature (Ed25519ph, libsodium's multi-part form) of the bytes a release
// signs: the product, LF, the version, LF, the file. Written out here rather than taken
// from the program, so that a change of what the program checks shows.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QByteArray>

namespace zev::test {

struct SigningKey {
  QByteArray pk = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
  QByteArray sk = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                        reinterpret_cast<unsigned char*>(sk.data()));
  }
  // The signature of `data` released as `version` of `product`.
  QByteArray sign(const QByteArray& data, const QByteArray& version,
                  const QByteArray& product = "ZEV Radazivi") const {
    return signBytes(product + '\n' + version + '\n' + data);
  }
  QByteArray signBytes(const QByteArray& message) const {
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(message.constData()),
                       size_t(message.size()));
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&st, reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(sk.constData()));
    return sig;
  }
};

}  // namespace zev::test
