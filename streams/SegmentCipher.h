#pragma once
// AES-128-CBC with PKCS#7 padding, the only cipher HLS segments are
// allowed to use here.
#include <QByteArray>

namespace streams {

// False when key or iv is not 16 bytes, the data is not whole blocks or the
// padding is wrong (usually the wrong key).
bool DecryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out);

// AES-128-CBC decryption piece by piece, for a segment written as it
// arrives: the padding is checked only at Final.
class Aes128CbcDecryptor
{
public:
    Aes128CbcDecryptor();
    ~Aes128CbcDecryptor();
    Aes128CbcDecryptor(const Aes128CbcDecryptor &) = delete;
    Aes128CbcDecryptor &operator=(const Aes128CbcDecryptor &) = delete;

    bool Init(const QByteArray &key, const QByteArray &iv);
    bool Update(const QByteArray &data, QByteArray *out);
    // False for a wrong padding or a length that is not whole blocks.
    bool Final(QByteArray *out);

private:
    void *m_ctx = nullptr;
    bool m_any = false;
};

// Used by the tests to make encrypted samples.
bool EncryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out);

} // namespace streams
