#pragma once
// AES-128-CBC with PKCS#7 padding, the only cipher HLS segments are
// allowed to use here.
#include <QByteArray>

namespace download {

// False when key or iv is not 16 bytes, the data is not whole blocks or the
// padding is wrong (usually the wrong key).
bool DecryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out);

// Used by the tests to make encrypted samples.
bool EncryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out);

} // namespace download
