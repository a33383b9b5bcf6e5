/*
 * Wraps OpenSSL's AES-128-CBC for one-shot encryption and decryption through one shared helper,
 * and for piecewise decryption through a class that owns its own cipher context. The decryptor
 * needs Init first, then any number of Update calls, then one Final that checks the padding.
 */
#include "streams/SegmentCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace streams {

namespace {

bool run(bool encrypt, const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out)
{
    if (key.size() != 16 || iv.size() != 16)
        return false;
    // Decryption needs at least one whole 16-byte block. Encryption takes any length, even empty,
    // because padding always adds bytes.
    if (!encrypt && (data.isEmpty() || data.size() % 16 != 0))
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return false;
    // One spare block covers the padding that encryption adds: 32 bytes in gives 48 out.
    QByteArray result(data.size() + 16, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(result.data());
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return false;
    // Drops the unused room, and on decryption the removed padding as well.
    result.truncate(n + tail);
    *out = result;
    return true;
}

} // namespace

bool DecryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out)
{
    return run(false, data, key, iv, out);
}

bool EncryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray *out)
{
    return run(true, data, key, iv, out);
}

Aes128CbcDecryptor::Aes128CbcDecryptor()
    : m_ctx(EVP_CIPHER_CTX_new())
{
}

Aes128CbcDecryptor::~Aes128CbcDecryptor()
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(m_ctx));
}

bool Aes128CbcDecryptor::Init(const QByteArray &key, const QByteArray &iv)
{
    // Cleared first so a failed Init does not inherit data counted for an earlier segment.
    m_any = false;
    if (!m_ctx || key.size() != 16 || iv.size() != 16)
        return false;
    return EVP_CipherInit_ex(static_cast<EVP_CIPHER_CTX *>(m_ctx), EVP_aes_128_cbc(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()), 0)
           == 1;
}

bool Aes128CbcDecryptor::Update(const QByteArray &data, QByteArray *out)
{
    // OpenSSL may hold back the last block until Final, so out can come back shorter than data and
    // is cut to n.
    out->resize(data.size() + 16);
    int n = 0;
    if (!data.isEmpty()
        && EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX *>(m_ctx), reinterpret_cast<unsigned char *>(out->data()), &n,
                            reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
               != 1)
        return false;
    m_any = m_any || !data.isEmpty();
    out->truncate(n);
    return true;
}

bool Aes128CbcDecryptor::Final(QByteArray *out)
{
    out->resize(16);
    int n = 0;
    // With no data fed since Init, Final fails instead of giving an empty result.
    if (!m_any || EVP_CipherFinal_ex(static_cast<EVP_CIPHER_CTX *>(m_ctx), reinterpret_cast<unsigned char *>(out->data()), &n) != 1)
        return false;
    out->truncate(n);
    return true;
}

} // namespace streams
